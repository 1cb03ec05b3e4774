import { fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { createPageChooser, type Listing, type PageChooser } from "./chooser";
import { ChooserDialog } from "./ChooserDialog";
import { STORAGE_KEYS } from "../shared/storage";

const HOME = "/home/mixer";
const TREE: Record<string, [string, boolean][]> = {
  [HOME]: [
    ["Music", true],
    ["notes.txt", false],
    ["a.wav", false],
  ],
  [`${HOME}/Music`]: [
    ["c.wav", false],
    ["Sub", true],
    ["b.wav", false],
  ],
};

/** The host's listing over a small tree; "" and "~" are the home folder, "~/…" lies in it. */
function list(path: string): Promise<Listing> {
  const folder = path === "" || path === "~" ? HOME : path.replace(/^~\//, `${HOME}/`);
  const entries = TREE[folder];
  if (!entries) return Promise.reject(`list ${folder}: No such file or directory (os error 2)`);
  return Promise.resolve({ path: folder, entries: entries.map(([name, isFolder]) => ({ name, folder: isFolder })) });
}

const WAV = { name: "WAV", extensions: ["wav"] };

let chooser: PageChooser;
let opener: HTMLButtonElement;

beforeEach(() => {
  localStorage.clear();
  chooser = createPageChooser();
  // The control that opened the dialog, which gets focus back.
  opener = document.createElement("button");
  document.body.append(opener);
  opener.focus();
  render(() => <ChooserDialog chooser={chooser} />);
});
afterEach(() => opener.remove());

const listbox = () => screen.getByRole("listbox");
const rowNames = () => screen.queryAllByRole("option").map((row) => row.textContent);
const key = (target: Element, name: string) => fireEvent.keyDown(target, { key: name });

async function shows(folder: string, rows: string[]) {
  await waitFor(() => expect(screen.getByRole<HTMLInputElement>("textbox", { name: "Folder" }).value).toBe(folder));
  expect(rowNames()).toEqual(rows);
}

describe("ChooserDialog", () => {
  it("opens a file with the keyboard alone, in the dialog's filter, and gives focus back", async () => {
    const answer = chooser.open({ filters: [WAV] }, list);
    const dialog = await screen.findByRole("dialog", { name: "Choose a file" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    await shows(HOME, ["Music", "a.wav"]);
    expect(document.activeElement).toBe(listbox());

    key(listbox(), "Enter"); // into Music
    await shows(`${HOME}/Music`, ["Sub", "b.wav", "c.wav"]);
    key(listbox(), "c");
    expect(listbox().getAttribute("aria-activedescendant")).toBe(screen.getByRole("option", { name: "c.wav" }).id);
    key(listbox(), "Enter");
    await expect(answer).resolves.toBe(`${HOME}/Music/c.wav`);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
    expect(localStorage.getItem(STORAGE_KEYS.chooserFolder)).toBe(`${HOME}/Music`);
  });

  it("starts in the last folder used; Backspace goes up onto the folder left; Tab stays inside; Escape cancels", async () => {
    localStorage.setItem(STORAGE_KEYS.chooserFolder, `${HOME}/Music`);
    const answer = chooser.open({ multiple: true }, list);
    await shows(`${HOME}/Music`, ["Sub", "b.wav", "c.wav"]);
    key(listbox(), "Backspace");
    await shows(HOME, ["Music", "a.wav", "notes.txt"]);
    expect(listbox().getAttribute("aria-activedescendant")).toBe(screen.getByRole("option", { name: "Music" }).id);

    const primary = screen.getByRole("button", { name: "Open" });
    expect(primary.hasAttribute("disabled")).toBe(true);
    // The close button and the footer's Cancel: Tab from the last control comes round to the first.
    const [close, cancel] = screen.getAllByRole("button", { name: "Cancel" });
    cancel?.focus();
    key(cancel ?? listbox(), "Tab");
    expect(document.activeElement).toBe(close);
    key(document.activeElement ?? listbox(), "Escape");
    await expect(answer).resolves.toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("several files: Space selects one, Enter takes it with the one under the cursor", async () => {
    const answer = chooser.open({ multiple: true, filters: [WAV] }, list);
    await shows(HOME, ["Music", "a.wav"]);
    fireEvent.click(screen.getByRole("option", { name: "Music" }));
    await shows(`${HOME}/Music`, ["Sub", "b.wav", "c.wav"]);
    key(listbox(), "ArrowDown");
    key(listbox(), " ");
    expect(screen.getByRole("option", { name: "b.wav" }).getAttribute("aria-selected")).toBe("true");
    expect(screen.getByText("1 selected")).toBeTruthy();
    key(listbox(), "ArrowDown");
    key(listbox(), "Enter");
    await expect(answer).resolves.toEqual([`${HOME}/Music/b.wav`, `${HOME}/Music/c.wav`]);
  });

  it("a folder: a typed path goes there, a wrong one says why, and the button chooses the folder shown", async () => {
    const answer = chooser.open({ directory: true }, list);
    await screen.findByRole("dialog", { name: "Choose a folder" });
    await shows(HOME, ["Music", "a.wav", "notes.txt"]);
    expect(screen.getByRole("option", { name: "a.wav" }).getAttribute("aria-disabled")).toBe("true");
    const path = screen.getByRole<HTMLInputElement>("textbox", { name: "Folder" });
    fireEvent.input(path, { target: { value: "Nowhere" } });
    fireEvent.submit(path.form as HTMLFormElement);
    expect((await screen.findByRole("alert")).textContent).toBe(`list ${HOME}/Nowhere: No such file or directory (os error 2)`);
    fireEvent.input(path, { target: { value: "Music" } });
    fireEvent.submit(path.form as HTMLFormElement);
    await shows(`${HOME}/Music`, ["Sub", "b.wav", "c.wav"]);
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Choose this folder" }));
    await expect(answer).resolves.toBe(`${HOME}/Music`);
  });

  it("a typed file path opens the file, even one the filter hides; a missing one says why", async () => {
    const answer = chooser.open({ filters: [WAV] }, list);
    await shows(HOME, ["Music", "a.wav"]);
    const path = screen.getByRole<HTMLInputElement>("textbox", { name: "Folder" });
    fireEvent.input(path, { target: { value: "~/Music/nope.wav" } });
    fireEvent.submit(path.form as HTMLFormElement);
    expect((await screen.findByRole("alert")).textContent).toBe(`list ${HOME}/Music/nope.wav: No such file or directory (os error 2)`);
    await shows(`${HOME}/Music`, ["Sub", "b.wav", "c.wav"]);
    fireEvent.input(path, { target: { value: "~/notes.txt" } });
    fireEvent.submit(path.form as HTMLFormElement);
    await expect(answer).resolves.toBe(`${HOME}/notes.txt`);
  });

  it("saving starts with the default name in its folder and asks before replacing a file", async () => {
    const answer = chooser.save({ defaultPath: `${HOME}/Music/b.wav`, filters: [WAV] }, list);
    await screen.findByRole("dialog", { name: "Save as" });
    await shows(`${HOME}/Music`, ["Sub", "b.wav", "c.wav"]);
    const name = screen.getByRole<HTMLInputElement>("textbox", { name: "Name" });
    expect(name.value).toBe("b.wav");
    expect(document.activeElement).toBe(name);
    expect([name.selectionStart, name.selectionEnd]).toEqual([0, 1]); // "b", ready to be typed over
    key(name, "Enter");
    expect((await screen.findByRole("alert")).textContent).toContain("“b.wav” already exists. Replace it?");
    fireEvent.input(name, { target: { value: "new.wav" } });
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.input(name, { target: { value: "c.wav" } });
    key(name, "Enter");
    fireEvent.click(await screen.findByRole("button", { name: "Replace" }));
    await expect(answer).resolves.toBe(`${HOME}/Music/c.wav`);
  });
});
