import { fireEvent, screen, waitFor } from "@solidjs/testing-library";
import { beforeEach, describe, expect, it } from "vitest";

import { EncodeScreen } from "./EncodeScreen";
import { blockedEncodeAnswer, fullEncodeAnswer } from "../../testing/encodeReports";
import { deferred, pageBridge, type FakeBridge } from "../../testing/fakeBridge";
import { renderScreen } from "../../testing/renderScreen";

const DEVICES = [
  { uid: "null-7.1.4", name: "Null output 7.1.4 (no sound)", out_channels: 12 },
  { uid: "null-stereo", name: "Null output stereo (no sound)", out_channels: 2 },
];

const backend = (): FakeBridge => pageBridge({ encode_devices: () => DEVICES, encode_cancel: () => true });

const startButton = () => screen.getByRole("button", { name: "Start" }) as HTMLButtonElement;
const select = () => screen.getByRole("combobox", { name: "Capture endpoint" }) as HTMLSelectElement;
const chooseButton = (index: number) => screen.getAllByRole("button", { name: "Choose…" })[index] as HTMLElement;
const anchor = (id: string) => document.querySelector(`[data-tour="${id}"]`);

/** The Encode screen on its own, with the endpoints loaded. */
async function openEncode(bridge: FakeBridge) {
  const view = renderScreen(EncodeScreen, bridge);
  await waitFor(() => expect(select().options).toHaveLength(3));
  return view;
}

/** Chooses both files through the dialogs and the first endpoint. */
async function chooseAll(bridge: FakeBridge) {
  bridge.dialogAnswers.push("/m/master.wav", "/m/enc.mp4");
  fireEvent.click(chooseButton(0));
  await screen.findByText("master.wav");
  fireEvent.click(chooseButton(1));
  await screen.findByText("enc.mp4");
  fireEvent.change(select(), { target: { value: "null-7.1.4" } });
}

describe("Encode screen", () => {
  beforeEach(() => localStorage.clear());

  it("lists the endpoints, offers the two dialogs and starts only once all three are chosen", async () => {
    const bridge = backend();
    await openEncode(bridge);
    expect([...select().options].map((o) => o.textContent)).toEqual([
      "Choose an output endpoint",
      "Null output 7.1.4 (no sound) · 12 ch",
      "Null output stereo (no sound) · 2 ch",
    ]);
    for (const id of ["enc-lead", "enc-adm", "enc-encoded", "enc-endpoint", "enc-start"]) expect(anchor(id)).not.toBeNull();
    expect(anchor("enc-adm")?.textContent).toBe("No master chosen");
    expect(startButton().disabled).toBe(true);
    expect(screen.getByText("Choose a master, an encoded file and an endpoint first.")).toBeTruthy();

    bridge.dialogAnswers.push("/m/master.wav");
    fireEvent.click(chooseButton(0));
    await screen.findByText("master.wav");
    expect(startButton().disabled).toBe(true);
    fireEvent.click(chooseButton(1)); // dismissed
    await waitFor(() => expect(bridge.dialogs).toHaveLength(2));
    expect(anchor("enc-encoded")?.textContent).toBe("No encoded file chosen");
    expect(bridge.dialogs.map((d) => d.filters)).toEqual([
      [{ name: "ADM master", extensions: ["wav", "bwf", "w64"] }],
      [{ name: "Encoded deliverable", extensions: ["mp4", "m4a", "ec3", "mov"] }],
    ]);
    expect(anchor("enc-adm")?.getAttribute("title")).toBe("/m/master.wav");
  });

  it("takes the QC file as the master only while none is chosen", async () => {
    const view = await openEncode(backend());
    view.setQcPath("/m/first.wav");
    expect(anchor("enc-adm")?.textContent).toBe("first.wav");
    view.setQcPath("/m/second.wav");
    expect(anchor("enc-adm")?.textContent).toBe("first.wav");
  });

  it("shows the endpoint listing's failure and retries on Refresh", async () => {
    const bridge = backend().on("encode_devices", () => Promise.reject("quelt-playtap --list-devices exited 5: no server"));
    renderScreen(EncodeScreen, bridge);
    await screen.findByText("quelt-playtap --list-devices exited 5: no server");
    expect(select().options).toHaveLength(1);
    bridge.on("encode_devices", () => DEVICES);
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(select().options).toHaveLength(3));
    expect(screen.queryByText("quelt-playtap --list-devices exited 5: no server")).toBeNull();
  });

  it("follows the run's progress and lines, then shows the report", async () => {
    const answer = deferred<unknown>();
    const bridge = backend().on("encode_run", () => answer.promise);
    await openEncode(bridge);
    await chooseAll(bridge);
    fireEvent.click(startButton());
    await waitFor(() => expect(bridge.callsOf("encode_run")).toHaveLength(1));
    const args = bridge.callsOf("encode_run")[0] ?? {};
    expect(args).toMatchObject({ adm: "/m/master.wav", encoded: "/m/enc.mp4", device: "null-7.1.4" });
    expect(String(args.runId)).toMatch(/^enc-[0-9a-z]+-\d+$/);
    expect(screen.getByText("Rendering the master…")).toBeTruthy();
    expect(startButton().disabled).toBe(true);
    expect(screen.queryByText("Choose a master, an encoded file and an endpoint first.")).toBeNull();
    expect(select().disabled).toBe(true);

    bridge.emit("encode-progress", { run_id: "enc-someone-else", done_seconds: 50, total_seconds: 100 });
    expect(screen.getByText("Rendering the master…")).toBeTruthy();
    bridge.emit("encode-progress", { run_id: args.runId, done_seconds: 10, total_seconds: 100 });
    bridge.emit("encode-log", { run_id: args.runId, line: "playtap: device null-7.1.4" });
    bridge.emit("encode-log", { run_id: args.runId, line: "playtap: playing" });
    expect(document.querySelector(".enc-phase")?.textContent).toBe("Capturing · remaining 1:30 / 1:40");
    expect((document.querySelector(".enc-fill") as HTMLElement).style.width).toBe("10%");
    // The remaining time counts down with the bar.
    bridge.emit("encode-progress", { run_id: args.runId, done_seconds: 50, total_seconds: 100 });
    expect(document.querySelector(".enc-phase")?.textContent).toBe("Capturing · remaining 0:50 / 1:40");
    expect((document.querySelector(".enc-fill") as HTMLElement).style.width).toBe("50%");

    answer.resolve(fullEncodeAnswer());
    await screen.findByText("Decode lag", { exact: false });
    expect(document.querySelector(".enc-summary")?.textContent).toBe(
      "Decode lag 4800 (100.00 ms) · capture level -1.50 dB · lag spread 0 · coarse correlation 0.988",
    );
    expect(screen.getByText(/^Thresholds v1 are provisional/)).toBeTruthy();
    expect(screen.getByText("Continuity not verified:", { exact: false }).textContent).toBe("Continuity not verified: ");
    expect(screen.getByText(/^Channel mapping unverified for:/).textContent).toBe(
      "Channel mapping unverified for: Lrs, Rrs, Ltf, Rtf, Ltr, Rtr",
    );
    const rows = [...document.querySelectorAll(".enc-table tbody tr")].map((row) =>
      [...row.querySelectorAll("td")].map((cell) => cell.textContent),
    );
    expect(rows).toHaveLength(12);
    expect(rows[0]).toEqual(["L", "4800", "0.25", "-0.10", "-0.20", "-0.20", "-36.5", "0.999"]);
    expect(rows[3]?.slice(0, 2)).toEqual(["LFE", "4800 (global)"]);
    expect([rows[10]?.[0], ...(rows[10]?.slice(6) ?? [])]).toEqual(["Ltr *", "master silent", "0.999"]);
    expect(rows[11]?.at(-1)).toBe("n/a");
    expect([...document.querySelectorAll(".enc-advisories li")].map((li) => li.textContent)).toEqual([
      "Thresholds are provisional.",
      "Rtr: correlation 0.812.",
    ]);
    expect(anchor("enc-results")).not.toBeNull();
    const log = document.querySelector(".enc-log pre");
    expect([...(log?.childNodes ?? [])].map((node) => node.textContent || node.nodeName)).toEqual([
      "playtap: device null-7.1.4",
      "BR",
      "playtap: playing",
      "BR",
    ]);
    expect(screen.getByText("Capture helper output").closest("details")?.open).toBe(false);
    expect(startButton().disabled).toBe(false);
    expect(bridge.listenerCount("encode-progress") + bridge.listenerCount("encode-log")).toBe(0);
  });

  it("Stop ends in the cancelled card without an error", async () => {
    const answer = deferred<unknown>();
    const bridge = backend().on("encode_run", () => answer.promise);
    bridge.on("encode_cancel", () => {
      answer.reject("capture cancelled");
      return true;
    });
    await openEncode(bridge);
    await chooseAll(bridge);
    fireEvent.click(startButton());
    fireEvent.click(await screen.findByRole("button", { name: "Stop" }));
    await screen.findByText("Capture stopped. Nothing was measured.");
    expect(bridge.callsOf("encode_cancel")).toHaveLength(1);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows a failure verbatim and the reasons why no comparison was made", async () => {
    const bridge = backend().on("encode_run", () => Promise.reject("a capture is already running"));
    await openEncode(bridge);
    await chooseAll(bridge);
    fireEvent.click(startButton());
    expect((await screen.findByRole("alert")).textContent).toBe("a capture is already running");

    bridge.on("encode_run", () =>
      blockedEncodeAnswer([
        { kind: "endpoint_not_spatialised", channels: 2 },
        { kind: "mystery", message: "an unknown reason" },
      ]),
    );
    fireEvent.click(startButton());
    await screen.findByText("No comparison was made");
    expect([...document.querySelectorAll(".enc-blocks p")].map((p) => p.textContent)).toEqual([
      "The capture endpoint returned 2 channels, not a spatialised 7.1.4 bus. Choose a 7.1.4 output endpoint and capture again; this is an endpoint finding, not an encoder finding.",
      "an unknown reason",
    ]);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(document.querySelector(".enc-table")).toBeNull();
  });
});
