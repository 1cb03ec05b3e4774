import { fireEvent, screen, waitFor, within } from "@solidjs/testing-library";
import { beforeEach, describe, expect, it } from "vitest";

import type { PreparedReview, ReviewInfo, ReviewRole, ReviewScan } from "./meBackend";
import { MeScreen } from "./MeScreen";
import { ROLE_NAMES } from "./review";
import { audioBlock, FakeAudioContext } from "../../testing/fakeAudio";
import { deferred, FakeBridge } from "../../testing/fakeBridge";
import { renderScreen } from "../../testing/renderScreen";

const PM = "/Mixes/Reel 1/PM 5.1.wav";
const ME = "/Mixes/Reel 1/ME 5.1.wav";
const GUIDE = "/Mixes/Reel 1/DX guide.wav";

const FIVE_ONE = { channels: ["Left", "Right", "Center", "LFE", "Side Left", "Side Right"], bits: 24, downmix: true };
const MONO = { channels: ["Mono"], bits: 16, downmix: false };

function info(overrides: Partial<ReviewInfo> = {}): ReviewInfo {
  return { frames: 480_000, needs_confirmation: false, sources: [FIVE_ONE, FIVE_ONE, MONO], ...overrides };
}

const BLEED: ReviewScan = {
  sufficient_guide: true,
  hits: [
    { start_sample: 48_000, end_sample: 96_000, me_channel: "Center", guide_channel: "Mono", peak_similarity: 0.934 },
    { start_sample: 240_000, end_sample: 288_000, me_channel: "Side Left", guide_channel: "Mono", peak_similarity: 0.78 },
  ],
};

interface Options {
  prepare?: (args: Record<string, unknown>) => unknown;
  scan?: (args: Record<string, unknown>) => unknown;
  audio?: (args: Record<string, unknown>) => unknown;
}

/** The M&E Review screen on its own, its audio output a fake whose clock the test sets. */
async function openMeTab(options: Options = {}) {
  let reviews = 0;
  const bridge = new FakeBridge({
    me_prepare: options.prepare ?? ((): PreparedReview => ({ id: (reviews += 1), info: info() })),
    me_scan: options.scan ?? (() => BLEED),
    me_audio: options.audio ?? (() => audioBlock(24_000)),
  });
  const context = new FakeAudioContext();
  const view = renderScreen((inputs) => <MeScreen {...inputs} createAudioContext={() => context} />, bridge);
  return { bridge, context, view };
}

const card = (role: ReviewRole) => document.querySelector(`.me-source[data-source="${role}"]`) as HTMLElement;

async function choose(bridge: FakeBridge, role: ReviewRole, path: string) {
  bridge.dialogAnswers.push(path);
  fireEvent.click(screen.getByRole("button", { name: `Choose file… ${ROLE_NAMES[role]}` }));
  const name = path.slice(path.lastIndexOf("/") + 1);
  await waitFor(() => expect(card(role).querySelector(".me-source-name")?.textContent).toBe(name));
}

async function chooseAll(bridge: FakeBridge) {
  await choose(bridge, "printmaster", PM);
  await choose(bridge, "me", ME);
  await choose(bridge, "guide", GUIDE);
  await screen.findByRole("button", { name: "Scan M&E" });
}

async function scanned(bridge: FakeBridge) {
  await chooseAll(bridge);
  fireEvent.click(screen.getByRole("button", { name: "Scan M&E" }));
  await waitFor(() => expect(document.querySelector(".me-workbench")).not.toBeNull());
}

const text = (selector: string) => document.querySelector(selector)?.textContent;
const playButton = () => document.querySelector(".me-play") as HTMLButtonElement;
const sourceButton = (role: ReviewRole) => document.querySelector(`.me-sources [data-source="${role}"]`) as HTMLButtonElement;
const slider = () => document.querySelector(".me-slider") as HTMLInputElement;

describe("M&E Review screen", () => {
  beforeEach(() => localStorage.clear());

  it("sends nothing until the third source is chosen, then checks all three in role order", async () => {
    const answer = deferred<PreparedReview>();
    const { bridge } = await openMeTab({ prepare: () => answer.promise });
    expect(document.querySelectorAll(".me-source")).toHaveLength(3);
    expect(text(`.me-source[data-source="guide"] .me-source-name`)).toBe("No file selected");

    await choose(bridge, "me", ME);
    await choose(bridge, "printmaster", PM);
    expect(bridge.callsOf("me_prepare")).toHaveLength(0);
    expect(card("me").classList.contains("has-file")).toBe(true);
    expect(card("guide").classList.contains("has-file")).toBe(false);
    expect(card("me").querySelector(".me-source-file")?.getAttribute("title")).toBe(ME);
    expect(bridge.dialogs[0]?.filters).toEqual([{ name: "WAV / BWF", extensions: ["wav", "bwf"] }]);

    await choose(bridge, "guide", GUIDE);
    expect(bridge.callsOf("me_prepare")).toEqual([{ paths: [PM, ME, GUIDE] }]);
    expect(screen.getByRole("status").textContent).toBe("Checking format and alignment…");
    expect(screen.getByRole("button", { name: `Choose file… ${ROLE_NAMES.me}` })).toHaveProperty("disabled", true);

    answer.resolve({ id: 1, info: info() });
    await screen.findByText("BWF start references and sample counts match.");
    expect(text(`.me-source[data-source="me"] .me-source-format`)).toBe("6 ch · 24-bit · Stereo downmix for audition");
    expect(text(`.me-source[data-source="guide"] .me-source-format`)).toBe("1 ch · 16-bit");
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("shows a refused check with the issue and offers another try", async () => {
    let attempts = 0;
    const { bridge } = await openMeTab({
      prepare: () => {
        attempts += 1;
        if (attempts === 1) {
          return Promise.reject({ detail: "Sample rate: 44100 Hz (48,000 Hz required)", kind: "format", role: "printmaster" });
        }
        return { id: attempts, info: info() };
      },
    });
    await choose(bridge, "printmaster", PM);
    await choose(bridge, "me", ME);
    await choose(bridge, "guide", GUIDE);

    const alert = await screen.findByRole("alert");
    expect(alert.querySelector("strong")?.textContent).toBe("Insufficient data / Unable to analyse");
    expect(alert.textContent).toContain("Printmaster · Unsupported PCM format (Sample rate: 44100 Hz (48,000 Hz required))");
    expect(screen.queryByRole("button", { name: "Scan M&E" })).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Check alignment" }));
    await screen.findByRole("button", { name: "Scan M&E" });
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByRole("button", { name: "Check alignment" })).toBeNull();
    expect(bridge.callsOf("me_prepare")).toHaveLength(2);
  });

  it("asks for confirmation before a scan when a start reference is missing, and unticking clears the results", async () => {
    const { bridge } = await openMeTab({ prepare: () => ({ id: 3, info: info({ needs_confirmation: true }) }) });
    await chooseAll(bridge);
    const scan = screen.getByRole("button", { name: "Scan M&E" });
    const box = screen.getByRole("checkbox", { name: /I confirm all three files/ }) as HTMLInputElement;
    expect(scan).toHaveProperty("disabled", true);
    fireEvent.click(scan);
    expect(bridge.callsOf("me_scan")).toHaveLength(0);

    fireEvent.click(box);
    expect(scan).toHaveProperty("disabled", false);
    fireEvent.click(scan);
    await waitFor(() => expect(document.querySelector(".me-workbench")).not.toBeNull());
    expect(bridge.callsOf("me_scan")).toEqual([{ id: 3, confirmed: true }]);

    fireEvent.click(box);
    expect(document.querySelector(".me-workbench")).toBeNull();
    expect(scan).toHaveProperty("disabled", true);
  });

  it("lists the suspect sections with their channels and scores", async () => {
    const { bridge } = await openMeTab();
    await scanned(bridge);
    expect(text(".me-results-heading")).toBe("Suspected dialogue bleed2");
    expect(text(".me-hit-count")).toBe("2");
    const hits = [...document.querySelectorAll(".me-hit")].map((hit) => [
      hit.querySelector(".me-time")?.textContent,
      hit.querySelector(".me-hit-text")?.textContent,
    ]);
    expect(hits).toEqual([
      ["00:01.000 – 00:02.000", "M&E Center resembles Dialogue Guide Mono (peak 0.93)."],
      ["00:05.000 – 00:06.000", "M&E Side Left resembles Dialogue Guide Mono (peak 0.78)."],
    ]);
    expect(text(".me-duration")).toBe("00:10.000");
    expect(text(".me-downmix")).toBe("5.1 audition uses a stereo downmix with LFE omitted. Scan evidence is per channel.");
    expect(document.querySelector(".st-basis")).toBeNull();
    // The intro and the role help give way to the results.
    expect(document.querySelector(".me-intro .lead")).toBeNull();
    expect(document.querySelector(".me-source-description")).toBeNull();

    // The guide is mono: no downmix note while it is listened to.
    fireEvent.click(sourceButton("guide"));
    expect(document.querySelector(".me-downmix")).toBeNull();
  });

  it.each([
    [{ sufficient_guide: true, hits: [] }, "No suspicious sections found", false],
    [{ sufficient_guide: false, hits: [] }, "Insufficient data / Unable to analyse", true],
  ])("heads a scan %j with %s", async (result, heading, quiet) => {
    const { bridge } = await openMeTab({ scan: () => result });
    await scanned(bridge);
    expect(text(".me-results-heading")).toBe(heading);
    expect(document.querySelector(".me-hit-count")).toBeNull();
    expect(document.querySelector(".st-basis") !== null).toBe(quiet);
    expect(playButton()).toBeTruthy();
  });

  it("replacing a source clears the review, the results and the confirmation, and checks again", async () => {
    const { bridge } = await openMeTab({ prepare: () => ({ id: bridge.callsOf("me_prepare").length, info: info({ needs_confirmation: true }) }) });
    await chooseAll(bridge);
    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.click(screen.getByRole("button", { name: "Scan M&E" }));
    await waitFor(() => expect(document.querySelector(".me-workbench")).not.toBeNull());
    fireEvent.click(sourceButton("me"));
    expect(sourceButton("me").getAttribute("aria-pressed")).toBe("true");

    await choose(bridge, "guide", "/Mixes/Reel 1/DX guide v2.wav");
    expect(document.querySelector(".me-workbench")).toBeNull();
    await screen.findByRole("button", { name: "Scan M&E" });
    expect((screen.getByRole("checkbox") as HTMLInputElement).checked).toBe(false);
    expect(bridge.callsOf("me_prepare")).toHaveLength(2);
    expect(bridge.callsOf("me_prepare")[1]).toEqual({ paths: [PM, ME, "/Mixes/Reel 1/DX guide v2.wav"] });

    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.click(screen.getByRole("button", { name: "Scan M&E" }));
    await waitFor(() => expect(document.querySelector(".me-workbench")).not.toBeNull());
    expect(sourceButton("printmaster").getAttribute("aria-pressed")).toBe("true");
    expect(bridge.callsOf("me_scan")[1]).toEqual({ id: 2, confirmed: true });
  });

  it("switching the source while playing continues at the same position; while paused it only switches", async () => {
    const { bridge, context } = await openMeTab();
    await scanned(bridge);
    fireEvent.click(playButton());
    await waitFor(() => expect(context.sources).toHaveLength(1));
    expect(bridge.callsOf("me_audio")).toEqual([{ id: 1, role: "printmaster", start: 0 }]);
    expect(playButton().textContent).toBe("Pause");

    context.currentTime = 0.2701; // 0.2501 s after the first block began
    fireEvent.click(sourceButton("guide"));
    await waitFor(() => expect(bridge.callsOf("me_audio")).toHaveLength(2));
    expect(bridge.callsOf("me_audio")[1]).toEqual({ id: 1, role: "guide", start: 12_004 });
    expect(context.sources[0]?.stopped).toBe(true);

    fireEvent.click(playButton());
    expect(playButton().textContent).toBe("Play");
    fireEvent.click(sourceButton("me"));
    expect(sourceButton("me").getAttribute("aria-pressed")).toBe("true");
    expect(sourceButton("guide").getAttribute("aria-pressed")).toBe("false");
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(bridge.callsOf("me_audio")).toHaveLength(2);
  });

  it("selecting a hit while paused only moves the position; while playing it plays from there", async () => {
    const { bridge, context } = await openMeTab();
    await scanned(bridge);
    const [first, second] = [...document.querySelectorAll<HTMLButtonElement>(".me-hit")];
    fireEvent.click(second as HTMLButtonElement);
    expect(second?.getAttribute("aria-pressed")).toBe("true");
    expect(text(".me-transport > .me-time")).toBe("00:05.000");
    expect(slider().value).toBe("240000");
    expect(bridge.callsOf("me_audio")).toHaveLength(0);

    fireEvent.click(playButton());
    await waitFor(() => expect(context.sources).toHaveLength(1));
    fireEvent.click(first as HTMLButtonElement);
    await waitFor(() => expect(bridge.callsOf("me_audio")).toHaveLength(2));
    expect(bridge.callsOf("me_audio")[1]).toEqual({ id: 1, role: "printmaster", start: 48_000 });
    expect(first?.getAttribute("aria-pressed")).toBe("true");

    // The slider clears the selection and stops playback.
    fireEvent.input(slider(), { target: { value: "96000" } });
    expect(first?.getAttribute("aria-pressed")).toBe("false");
    expect(playButton().textContent).toBe("Play");
    expect(text(".me-transport > .me-time")).toBe("00:02.000");
  });

  it("plays from the start when the position is at the end", async () => {
    const { bridge } = await openMeTab();
    await scanned(bridge);
    fireEvent.input(slider(), { target: { value: "480000" } });
    expect(text(".me-transport > .me-time")).toBe("00:10.000");
    fireEvent.click(playButton());
    await waitFor(() => expect(bridge.callsOf("me_audio")).toHaveLength(1));
    expect(bridge.callsOf("me_audio")[0]).toEqual({ id: 1, role: "printmaster", start: 0 });
  });

  it("leaving the tab pauses playback", async () => {
    const { bridge, context, view } = await openMeTab();
    await scanned(bridge);
    fireEvent.click(playButton());
    await waitFor(() => expect(context.sources).toHaveLength(1));
    view.setActive(false);
    expect(context.sources[0]?.stopped).toBe(true);
    view.setActive(true);
    expect(playButton().textContent).toBe("Play");
  });

  it("shows why playback stopped and clears it on the next play", async () => {
    let refuse = true;
    const { bridge } = await openMeTab({
      audio: () => (refuse ? Promise.reject("M&E Review session changed. Check the sources again.") : audioBlock(24_000)),
    });
    await scanned(bridge);
    fireEvent.click(playButton());
    const alert = await within(document.querySelector(".me-monitor") as HTMLElement).findByRole("alert");
    expect(alert.textContent).toBe("Unable to play. M&E Review session changed. Check the sources again.");
    expect(playButton().textContent).toBe("Play");

    refuse = false;
    fireEvent.click(playButton());
    await waitFor(() => expect(document.querySelector(".me-monitor .st-err")).toBeNull());
  });
});
