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
  // More names than the host lists at once; two more that are not UTF-8.
  [`${HOME}/Takes`]: ["Take 1.wav", "Take 2.wav", "Take 3.wav", "Take 4.wav", "Take 5.wav", "Tone.wav"].map((name) => [name, false]),
};
const NOT_UTF8: Record<string, number> = { [`${HOME}/Takes`]: 2 };
/** The host's bound, small here. */
const BOUND = 4;

/**
 * The host's listing over a small tree; "" and "~" are the home folder, "~/…" lies in it. Like
 * the host, it lists the first names in byte order up to the bound and counts the rest.
 */
function list(path: string, prefix = ""): Promise<Listing> {
  const folder = path === "" || path === "~" ? HOME : path.replace(/^~\//, `${HOME}/`);
  const entries = TREE[folder];
  if (folder === "/root") return Promise.reject("list /root: Permission denied (os error 13)");
  if (!entries) return Promise.reject(`list ${folder}: No such file or directory (os error 2)`);
  const names = entries.filter(([name]) => name.startsWith(prefix)).sort(([a], [b]) => (a < b ? -1 : 1));
  return Promise.resolve({
    path: folder,
    entries: names.slice(0, BOUND).map(([name, isFolder]) => ({ name, folder: isFolder })),
    more: Math.max(names.length - BOUND, 0),
    not_utf8: prefix === "" ? (NOT_UTF8[folder] ?? 0) : 0,
  });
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

  it("a folder: a typed path goes there, a wrong one says why and leaves its folder shown, and the button chooses the folder shown", async () => {
    const answer = chooser.open({ directory: true }, list);
    await screen.findByRole("dialog", { name: "Choose a folder" });
    await shows(HOME, ["Music", "a.wav", "notes.txt"]);
    expect(screen.getByRole("option", { name: "a.wav" }).getAttribute("aria-disabled")).toBe("true");
    const path = screen.getByRole<HTMLInputElement>("textbox", { name: "Folder" });
    const chooseFolder = screen.getByRole<HTMLButtonElement>("button", { name: "Choose this folder" });
    fireEvent.input(path, { target: { value: "Nowhere" } });
    fireEvent.submit(path.form as HTMLFormElement);
    await waitFor(() => expect(screen.queryByRole("alert")?.textContent).toBe(`There is no “Nowhere” in ${HOME}.`));
    expect(rowNames()).toEqual(["Music", "a.wav", "notes.txt"]);
    expect(path.value).toBe(HOME);
    expect(chooseFolder.disabled).toBe(false);
    // A relative path is still taken in the folder shown last.
    fireEvent.input(path, { target: { value: "Music" } });
    fireEvent.submit(path.form as HTMLFormElement);
    await shows(`${HOME}/Music`, ["Sub", "b.wav", "c.wav"]);
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Choose this folder" }));
    await expect(answer).resolves.toBe(`${HOME}/Music`);
  });

  it("a typed file path opens the file, even one the filter hides; a missing one says why in the page's words and opens nothing", async () => {
    const answer = chooser.open({ filters: [WAV] }, list);
    await shows(HOME, ["Music", "a.wav"]);
    const path = screen.getByRole<HTMLInputElement>("textbox", { name: "Folder" });
    const open = screen.getByRole<HTMLButtonElement>("button", { name: "Open" });
    const up = screen.getByRole<HTMLButtonElement>("button", { name: "Up one folder" });
    const cases = [
      // A name that its folder lacks: the folder stays shown, whole, with nothing picked.
      { typed: "~/Music/nope.wav", said: `There is no “nope.wav” in ${HOME}/Music.`, rows: ["Sub", "b.wav", "c.wav"], field: `${HOME}/Music` },
      // A folder that is not there: nothing is left to choose from, and the path typed stays.
      { typed: "/gone/deeper/take.wav", said: "There is no folder /gone/deeper.", rows: [], field: "/gone/deeper/take.wav" },
      // A folder that cannot be read: the host's reason is the detail.
      {
        typed: "/root/take.wav",
        said: "The folder /root cannot be opened.",
        detail: "list /root: Permission denied (os error 13)",
        rows: [],
        field: "/root/take.wav",
      },
    ];
    for (const { typed, said, detail, rows, field } of cases) {
      // A file of the folder shown is picked: Open would take it.
      await shows(HOME, ["Music", "a.wav"]);
      key(listbox(), "End");
      expect(open.disabled).toBe(false);
      fireEvent.input(path, { target: { value: typed } });
      fireEvent.submit(path.form as HTMLFormElement);
      await waitFor(() => expect(screen.queryByRole("alert")?.textContent).toBe(`${said}${detail ?? ""}`));
      expect(screen.queryByRole("alert")?.querySelector(".chooser-detail")?.textContent).toBe(detail);
      expect(rowNames()).toEqual(rows);
      expect(open.disabled).toBe(true);
      expect(up.disabled).toBe(rows.length === 0);
      expect(path.value).toBe(field);
      fireEvent.click(screen.getByRole("button", { name: "Home folder" }));
    }
    fireEvent.input(path, { target: { value: "~/notes.txt" } });
    fireEvent.submit(path.form as HTMLFormElement);
    await expect(answer).resolves.toBe(`${HOME}/notes.txt`);
  });

  it("a typed path says what its tries came to, and not the failure of a try on the way", async () => {
    // The narrowed listings, the second try, wait until the test lets each through.
    const waiting: (() => void)[] = [];
    const held = (path: string, prefix?: string) =>
      prefix
        ? new Promise<Listing>((resolve, reject) => waiting.push(() => void list(path, prefix).then(resolve, reject)))
        : list(path, prefix);
    void chooser.open({ filters: [WAV] }, held);
    await shows(HOME, ["Music", "a.wav"]);
    const path = screen.getByRole<HTMLInputElement>("textbox", { name: "Folder" });
    for (const { typed, said } of [
      { typed: "~/Music/nope.wav", said: `There is no “nope.wav” in ${HOME}/Music.` },
      { typed: "/gone/deeper/take.wav", said: "There is no folder /gone/deeper." },
    ]) {
      fireEvent.input(path, { target: { value: typed } });
      fireEvent.submit(path.form as HTMLFormElement);
      // The path itself is no folder: that is not said while its folder is still asked.
      await waitFor(() => expect(waiting).toHaveLength(1));
      expect(screen.queryByRole("alert"), typed).toBeNull();
      waiting.pop()?.();
      await waitFor(() => expect(screen.queryByRole("alert")?.textContent).toBe(said));
      fireEvent.click(screen.getByRole("button", { name: "Home folder" }));
      await shows(HOME, ["Music", "a.wav"]);
      expect(screen.queryByRole("alert")).toBeNull();
    }
  });

  it("keeps a path typed before the first listing arrives, and Enter goes there", async () => {
    let answerHome: (() => void) | undefined;
    const slow = (path: string, prefix?: string) =>
      path === "" ? new Promise<Listing>((resolve) => (answerHome = () => void list(path).then(resolve))) : list(path, prefix);
    void chooser.open({ directory: true }, slow);
    await screen.findByRole("dialog", { name: "Choose a folder" });
    const path = screen.getByRole<HTMLInputElement>("textbox", { name: "Folder" });
    fireEvent.input(path, { target: { value: "~/Music" } });
    answerHome?.();
    await waitFor(() => expect(rowNames()).toEqual(["Music", "a.wav", "notes.txt"]));
    expect(path.value).toBe("~/Music");
    fireEvent.submit(path.form as HTMLFormElement);
    await shows(`${HOME}/Music`, ["Sub", "b.wav", "c.wav"]);
  });

  it("a path submitted while a start place is still on its way is where the dialog goes, whatever that place answers", async () => {
    let failRemembered: (() => void) | undefined;
    localStorage.setItem(STORAGE_KEYS.chooserFolder, `${HOME}/Gone`);
    const slow = (path: string, prefix?: string) =>
      path === `${HOME}/Gone` ? new Promise<Listing>((_, reject) => (failRemembered = () => reject("list: gone"))) : list(path, prefix);
    void chooser.open({ directory: true }, slow);
    await screen.findByRole("dialog", { name: "Choose a folder" });
    const path = screen.getByRole<HTMLInputElement>("textbox", { name: "Folder" });
    fireEvent.input(path, { target: { value: "~/Music" } });
    fireEvent.submit(path.form as HTMLFormElement);
    await shows(`${HOME}/Music`, ["Sub", "b.wav", "c.wav"]);
    failRemembered?.();
    await new Promise((resolve) => setTimeout(resolve, 0));
    await shows(`${HOME}/Music`, ["Sub", "b.wav", "c.wav"]);
  });

  it("says what it leaves out, and a typed beginning of a name narrows a folder to the names it begins", async () => {
    const answer = chooser.open({ filters: [WAV] }, list);
    await shows(HOME, ["Music", "a.wav"]);
    expect(screen.getByRole("status").textContent).toBe("");
    const path = screen.getByRole<HTMLInputElement>("textbox", { name: "Folder" });
    fireEvent.input(path, { target: { value: "~/Takes" } });
    fireEvent.submit(path.form as HTMLFormElement);
    await shows(`${HOME}/Takes`, ["Take 1.wav", "Take 2.wav", "Take 3.wav", "Take 4.wav"]);
    expect(screen.getByText("and 2 more: type a name to narrow")).toBeTruthy();
    expect(screen.getByText("2 names are not UTF-8 and are hidden: rename them")).toBeTruthy();

    fireEvent.input(path, { target: { value: `${HOME}/Takes/To` } });
    fireEvent.submit(path.form as HTMLFormElement);
    // The field keeps the narrowing, ready to be typed on.
    await waitFor(() => expect(rowNames()).toEqual(["Tone.wav"]));
    expect(path.value).toBe(`${HOME}/Takes/To`);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("status").textContent).toBe("");
    // A name past the first listing's bound is chosen by typing it whole.
    fireEvent.input(path, { target: { value: "Take 5.wav" } });
    fireEvent.submit(path.form as HTMLFormElement);
    await expect(answer).resolves.toBe(`${HOME}/Takes/Take 5.wav`);
  });

  it("asks before replacing a file that the folder's listing had no room for", async () => {
    const answer = chooser.save({ defaultPath: `${HOME}/Takes/new.wav` }, list);
    await shows(`${HOME}/Takes`, ["Take 1.wav", "Take 2.wav", "Take 3.wav", "Take 4.wav"]);
    const name = screen.getByRole<HTMLInputElement>("textbox", { name: "Name" });
    fireEvent.input(name, { target: { value: "Tone.wav" } });
    key(name, "Enter");
    expect((await screen.findByRole("alert")).textContent).toContain("“Tone.wav” already exists. Replace it?");
    fireEvent.input(name, { target: { value: "Tone 2.wav" } });
    key(name, "Enter");
    await expect(answer).resolves.toBe(`${HOME}/Takes/Tone 2.wav`);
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
