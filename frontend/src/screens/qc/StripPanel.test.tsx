import { fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { beforeEach, describe, expect, it } from "vitest";

import { App } from "../../app/App";
import { admMaster } from "../../testing/analyses";
import { deferred, FakeBridge, SPECS_WITH_NETFLIX } from "../../testing/fakeBridge";

function backend(): FakeBridge {
  return new FakeBridge({
    list_specs: () => SPECS_WITH_NETFLIX,
    path_is_dir: () => false,
    background_get: () => new ArrayBuffer(0),
    apply_menu: () => null,
    check_file: (args) => admMaster(String(args.path)),
    strip_plan: () => ({ removable: [12, 14], kept: [] }),
    strip_silent_objects: (args) => ({
      input: args.path,
      output: args.out,
      removed_tracks: [12, 14],
      removed_objects: ["Synth Pad", "Drone"],
      bytes_before: 2_345_678_901,
      bytes_after: 2_299_999_999,
      kept: [],
    }),
  });
}

async function show(bridge: FakeBridge, path: string) {
  bridge.drop(path);
  await screen.findByRole("heading", { name: path.slice(path.lastIndexOf("/") + 1) });
}

describe("strip panel", () => {
  beforeEach(() => localStorage.clear());

  it("strips the shown master, checks the new one and keeps the notice while other files are shown", async () => {
    const bridge = backend();
    render(() => <App bridge={bridge} />);
    await waitFor(() => expect(bridge.listenerCount("drag-drop")).toBe(1));
    await show(bridge, "/album/a/master.wav");
    expect(screen.getByText("Saves a new ADM BWF without these objects. The original file is not changed.")).toBeTruthy();
    bridge.saveDialogAnswers.push("/album/a/master_nosilent.wav");
    const strip = screen.getByRole("button", { name: "Remove silent objects…" });
    strip.focus();
    fireEvent.click(strip);

    await screen.findByRole("heading", { name: "master_nosilent.wav" });
    expect(bridge.callsOf("strip_silent_objects")).toEqual([{ path: "/album/a/master.wav", out: "/album/a/master_nosilent.wav" }]);
    const notice = await screen.findByRole("status");
    expect(notice.textContent).toBe(
      "New master saved without 2 silent objects (2.34 GB → 2.29 GB) and checked again below. The original file is unchanged.",
    );
    // The strip button went with the old result: the notice has the focus.
    expect(document.activeElement).toBe(notice);
    expect(bridge.callsOf("check_file").map((call) => call.path)).toEqual([
      "/album/a/master.wav",
      "/album/a/master_nosilent.wav",
    ]);

    expect(screen.queryByRole("button", { name: "Remove silent objects…" })).not.toBeNull();

    // On another tab the notice stands in the banner, naming the source.
    fireEvent.click(screen.getByRole("tab", { name: "Encode" }));
    expect((await screen.findByRole("status")).textContent).toBe(
      "master.wav: New master saved without 2 silent objects (2.34 GB → 2.29 GB): /album/a/master_nosilent.wav. The original file is unchanged.",
    );
    // A drop clears it.
    fireEvent.click(screen.getByRole("tab", { name: "QC" }));
    await show(bridge, "/album/b/master.wav");
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("names the other file in a banner when the strip ends elsewhere", async () => {
    const bridge = backend();
    const stripped = deferred<unknown>();
    bridge.on("strip_silent_objects", () => stripped.promise);
    render(() => <App bridge={bridge} />);
    await waitFor(() => expect(bridge.listenerCount("drag-drop")).toBe(1));
    await show(bridge, "/album/a/master.wav");
    bridge.saveDialogAnswers.push("/album/a/master_nosilent.wav");
    fireEvent.click(screen.getByRole("button", { name: "Remove silent objects…" }));
    await screen.findByRole("button", { name: "Writing the new master…" });

    // The user opens another master of the same name meanwhile.
    bridge.dialogAnswers.push("/album/b/master.wav");
    bridge.emit("menu", "open-file");
    await waitFor(() => expect(screen.getByRole("heading", { name: "master.wav" }).getAttribute("title")).toBe("/album/b/master.wav"));
    stripped.resolve({
      output: "/album/a/master_nosilent.wav",
      removed_objects: ["Synth Pad"],
      bytes_before: 2_345_678_901,
      bytes_after: 2_299_999_999,
      kept: [],
    });
    const banner = await screen.findByRole("status");
    expect(banner.textContent).toBe(
      "a/master.wav: New master saved without 1 silent objects (2.34 GB → 2.29 GB): /album/a/master_nosilent.wav. Open it to check it. The original file is unchanged.",
    );
    expect(bridge.callsOf("check_file").map((call) => call.path)).toEqual(["/album/a/master.wav", "/album/b/master.wav"]);
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("status")).toBeNull();
  });
});
