import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { en } from "./en";
import { countedText, currentLanguage, initialLanguage, initLanguage, menuLabels, setLanguage, translate } from "./i18n";
import { LANGUAGES, type LanguageCode } from "./languages";
import { TABLES, type Table } from "./tables";

// The interface's key list by group, with the count each group must have.
const KEY_GROUPS: [string, number, string][] = [
  ["brand", 1, "sub"],
  ["ctl", 7, "openFolder exportReport toggleTheme toggleThemeAria settings tutorial home"],
  ["dz", 7, "title sub choose analyzing folder titleServed subServed"],
  ["fact", 5, "format channels sampleRate bitDepth duration"],
  ["adm", 2, "dynamic static"],
  ["qc", 19, "basis rendererNone rendererImport rendererClear rendererExact rendererHint " +
    "channels.mask channels.bed channels.bus714 channels.all channels.leftOut channels.lfe channels.noSpeaker channels.pastBed channels.one channels.many channels.sep channels.line nonFinite"],
  ["meter", 2, "trims automatic"],
  ["banner", 8, "notAdm.title notAdm.body basisUnavailable.title basisUnavailable.body measureFailed.title measureFailed.body mp4.title mp4.body"],
  ["stamp", 2, "notDeliverable notAtmos"],
  ["strip", 22, "button busy hint saveTitle done kept failed checking saving nothing doneElsewhere doneCheckFailed saved track sep dismissAria why.linked why.spanning why.complex why.level why.diffuse why.sum"],
  ["dlg", 2, "filterAtmos filterEncoded"],
  ["specGroup", 3, "music film eclipsa"],
  ["auth", 10, "title provisional discrete synthetic inconclusive heightCoherence overheadRedundancy envelopeSimilarity combTerm objectStaticRatio"],
  ["objmap", 13, "title top height front back ceiling floor play pause static moving withHeight noObjects"],
  ["batch", 6, "batch files pass warn fail back"],
  ["settings", 25, "title language appearance system light dark done tour tourReplay updates updatesAuto updatesManual updatesCheck updatesPackaged background backgroundHint backgroundChoose backgroundReplace backgroundReset backgroundBusy backgroundFilter backgroundStrength backgroundSoft backgroundBalanced backgroundVivid"],
  ["menu", 16, "reportProblem settings file openFile openFolder exportReport edit view home toggleTheme window help manual tutorial checkUpdates updatesPackaged"],
  ["bugReport", 17, "title whatHappened whatHappenedPrompt expected expectedPrompt steps stepsPrompt frequency frequencyPrompt app versionBuild macOS architecture language reportID fallbackCopied fallbackCopyFailed"],
  ["tab", 6, "qc encode ship stereo album me"],
  ["enc", 47, "title realtimeNote admLabel admNone encodedLabel encodedNone pick deviceLabel devicePlaceholder deviceReload start needAll preparing capturing remaining stalled noComparison logTitle lag captureLevel lagSpread coarseCorr perChannelLag provisional continuityNotVerified unverifiedMap masterSilent global th.channel th.lag th.gain th.lufs th.tp th.rms th.residual th.corr block.endpoint_not_spatialised block.unsupported_layout block.capture_dropout block.capture_dropout_at block.capture_length_not_frame_aligned block.sample_rate_mismatch block.no_alignment block.no_render_plan block.non_finite_capture stop cancelled"],
  ["ship", 84, "title sourceLabel sourceNone sourceNeedsQc sourceFail sourceSkip profileLabel profileNone artistLabel productTitleLabel productNumberLabel productNumberHint trackNoLabel trackTitleLabel damfDirLabel damfDirNone damfDirPick stereoRefLabel stereoRefNone stereoRefPick stereoRefRehint stereoRefQCHint writeLabel planButton planHint eyebrowSource eyebrowProfile eyebrowFolders eyebrowProfileFields planTitle shipButton dryRun resumeButton completeNote manifestLabel sha256Label deliveryNoteLabel verifyButton allowFail allowFailHint noStereoAck noStereoAckHint outDirLabel outDirNone outDirPick needsFields mixerInitialsLabel studioLocationLabel deliveryDateLabel deliveryDateHint resubmissionLabel resubmissionHint needsFieldsList entriesTitle entriesRole entriesSource entriesDest entriesBytes blockedTitle warningsTitle warningsNone errorTitle block.no_qc_evidence block.no_stereo_evidence block.qc_fail block.stereo_out_of_tolerance block.damf_mismatch block.damf_unreadable block.damf_missing block.damf_ambiguous block.source_changed block.source_missing block.missing_required_field block.naming_violation block.source_wave64 verifyOk verifyAdded verifyMissing verifyChanged runQcFirst incompleteTitle incompleteHint stoppedTitle stoppedBody"],
  ["tour", 65, "progress skip gotIt finish close analysing doneTitle doneBody qcOpen.bodyServed " +
    // each of the 28 steps has a title and a body
    "qcOpen qcSpec qcVerdict qcFacts qcStereo qcLoudness qcDialnorm qcDownmix qcChecks qcExport tabEncode encLead encAdm encEncoded encEndpoint encStart encResults tabShip shipSource shipProfile shipFields shipDamf shipDest shipPreview shipEntries shipBlockers shipWrite shipVerify"
      .split(" ")
      .map((step) => `${step}.title ${step}.body`)
      .join(" ")],
  ["update", 13, "available install skip downloading installing upToDate unreachable unreachableWhy errBusy errReadonly errGeneric download dismissAria"],
  ["report", 4, "notOpened preparing ready openLink"],
  ["bg", 5, "err.unsupported err.tooLarge err.tooManyPixels err.unreadable err.generic"],
  ["me", 32, "intro pmHelp meHelp guideHelp emptySource checking scanning check aligned confirm scan insufficient suspect clear quietGuide jumpHint similar limit audition play pause position downmixShort downmix playError read format layout layoutMismatch length start range"],
  ["series", 38, "title intro surround version source atmosAdm atmosReport atmosRerender internal basisHint confirmSmpte reportHint chooseReport fileError layoutError pcmError admError renderError reportError season name newSeason readError saveError pickFiles noFiles assign episode replace duplicate measureSave clear median master previous reference review guidance"],
  ["st", 29, "filterWav dropTitle dropTitleServed measureOnly measuring another th.platform th.reference th.adjust th.afterTp th.advice th.source notPublished notMeasurable limiter gainRuleUnpublished assumeNoLimit kind.normalization kind.delivery withinTol outsideTol adviceOver head.down head.up head.upLimited head.same head.blocked head.tpOver head.silent"],
  ["al", 24, "dropTitle dropTitleServed measureOnly chooseFolder measuring another ref.label ref.median ref.track refDelta tolerance provisional th.no th.track th.stereo th.atmos th.delta th.deviation th.status th.note skipped head.ok head.warn head.needTwo"],
  ["chooser", 28, "titleFile titleFiles titleFolder titleSave name folder go up home list empty loading filter open chooseFolder save cancel selected exists replace keys noDrop hidden.one hidden.many more notThere noFolder cannotOpen"],
  ["host", 4, "lost refused lostShort refusedShort"],
];

const ALL_KEYS = KEY_GROUPS.flatMap(([group, count, entries]) => {
  const keys = entries.split(" ").map((entry) => `${group}.${entry}`);
  if (keys.length !== count) throw new Error(`${group} lists ${keys.length} keys, not ${count}`);
  return keys;
});

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((match) => match[1]);

const TRANSLATIONS = LANGUAGES.filter((language) => language.code !== "en").map(
  (language) => [language.code, TABLES[language.code]] as const,
);

describe("translation tables", () => {
  it("English holds exactly the 546 keys of the interface", () => {
    expect(ALL_KEYS).toHaveLength(546);
    expect(new Set(ALL_KEYS).size).toBe(546);
    expect(Object.keys(en).sort()).toEqual([...ALL_KEYS].sort());
  });

  it("every text is non-empty and names each placeholder at most once", () => {
    for (const [code, table] of Object.entries(TABLES)) {
      for (const [key, text] of Object.entries(table)) {
        expect(text, `${code} ${key}`).not.toBe("");
        const names = placeholders(text ?? "");
        expect(new Set(names).size, `${code} ${key} repeats a placeholder`).toBe(names.length);
      }
    }
  });

  it("every language uses only English keys, with English's placeholders", () => {
    const english = en as Table;
    for (const [code, table] of Object.entries(TABLES)) {
      for (const [key, text] of Object.entries(table)) {
        expect(english[key], `${code} has unknown key ${key}`).toBeDefined();
        expect(placeholders(text ?? "").sort(), `${code} ${key}`).toEqual(placeholders(english[key] ?? "").sort());
      }
    }
  });

  it.each(TRANSLATIONS)("%s holds exactly the 546 keys", (_code, table) => {
    expect(Object.keys(table).sort()).toEqual([...ALL_KEYS].sort());
  });

  // A brace outside a placeholder (a typo such as "{ n }" or "{n", or full-width braces) would
  // reach the page unreplaced.
  it.each(TRANSLATIONS)("%s uses braces only around placeholder names", (_code, table) => {
    for (const [key, text] of Object.entries(table)) {
      expect((text ?? "").replace(/\{\w+\}/g, ""), key).not.toMatch(/[{}｛｝]/);
    }
  });

  // The stamps set the text between a pair of "**" in bold; the pair must survive translation.
  it.each(TRANSLATIONS)("%s keeps English's bold marks and closing ellipses", (_code, table) => {
    const marks = (text: string) => text.split("**").length - 1;
    for (const [key, english] of Object.entries(en)) {
      const text = table[key] ?? "";
      expect(marks(text), `${key} bold marks`).toBe(marks(english));
      expect(text.endsWith("…"), `${key} ellipsis`).toBe(english.endsWith("…"));
    }
  });

  // Short labels such as "Status" or "SHA-256" may read the same; a sentence may not.
  it.each(TRANSLATIONS)("%s leaves no sentence in English", (_code, table) => {
    const words = (text: string) => text.match(/\p{L}{2,}/gu)?.length ?? 0;
    for (const [key, english] of Object.entries(en)) {
      if (words(english) >= 5) expect(table[key], key).not.toBe(english);
    }
  });

  // The export writes an HTML report and nothing else; the tour must not promise more.
  it.each(LANGUAGES.map((language) => [language.code, TABLES[language.code]] as const))(
    "%s: the export step names the HTML report only",
    (_code, table) => {
      const text = table["tour.qcExport.body"] ?? "";
      expect(text).toContain("HTML");
      expect(text).not.toMatch(/JSON/i);
    },
  );

  // Characters that are easy to lose when texts are copied or edited.
  it.each([
    ["dz.choose", "Choose file…"],
    ["objmap.top", "Top · L/R × Front/Back"],
    ["batch.back", "‹ Back to folder"],
    ["enc.th.lufs", "LUFS Δ"],
    ["al.tolerance", "Tolerance ±{tol} LU"],
    ["strip.done", "New master saved without {n} silent objects ({before} GB → {after} GB) and checked again below. The original file is unchanged."],
    ["tour.doneTitle", "🎉 You have run the core QUELT QC flow"],
    ["ship.sourceFail", "QC verdict is Fail. Enable “allow fail” to ship anyway, or fix the source."],
    ["ship.title", "Ship - delivery to a profile"],
    ["banner.measureFailed.body", 'The loudness pass could not run{error}. True Peak and Integrated loudness are marked "analysis incomplete" in the QC table.'],
    ["stamp.notAtmos", "Not an **Atmos Master**"],
    ["strip.sep", ", "],
    ["menu.settings", "Settings…"],
    ["series.title", "Series"],
  ] as const)("%s reads exactly as written", (key, text) => {
    expect(en[key]).toBe(text);
  });
});

describe("translate", () => {
  afterEach(() => setLanguage("en"));
  const tables = { ...TABLES, de: { "tab.album": "Album (de)" } };

  it.each([
    { name: "the current language's text", language: "de" as LanguageCode, key: "tab.album", text: "Album (de)" },
    { name: "English when the language lacks the key", language: "de" as LanguageCode, key: "tab.ship", text: "Ship" },
    { name: "the key itself when no table has it", language: "de" as LanguageCode, key: "tab.nowhere", text: "tab.nowhere" },
    { name: "English in English", language: "en" as LanguageCode, key: "tab.album", text: "Album" },
  ])("gives $name", ({ language, key, text }) => {
    setLanguage(language);
    expect(translate(key, tables)).toBe(text);
  });
});

describe("countedText", () => {
  afterEach(() => setLanguage("en"));

  it.each([
    { language: "en" as LanguageCode, n: 1, text: "{n} name is not UTF-8 and is hidden: rename it" },
    { language: "en" as LanguageCode, n: 2, text: "{n} names are not UTF-8 and are hidden: rename them" },
    { language: "de" as LanguageCode, n: 1, text: TABLES.de["chooser.hidden.one"] },
    { language: "de" as LanguageCode, n: 21, text: TABLES.de["chooser.hidden.many"] },
    { language: "fr" as LanguageCode, n: 0, text: TABLES.fr["chooser.hidden.one"] },
    { language: "fr" as LanguageCode, n: 2, text: TABLES.fr["chooser.hidden.many"] },
    { language: "ja" as LanguageCode, n: 1, text: TABLES.ja["chooser.hidden.many"] },
  ])("$language takes the form of $n", ({ language, n, text }) => {
    setLanguage(language);
    expect(countedText("chooser.hidden", n)).toBe(text);
  });
});

describe("initialLanguage", () => {
  it.each([
    { stored: "zh-Hans", system: "en-US", code: "cn" },
    { stored: "zh-Hant", system: "en-US", code: "zh" },
    { stored: "ko", system: "fr-FR", code: "ko" },
    { stored: "pt", system: "de-AT", code: "de" },
    { stored: null, system: "zh-TW", code: "zh" },
    { stored: null, system: "zh-SG", code: "cn" },
    { stored: null, system: "zh-CN", code: "cn" },
    { stored: null, system: "zh-Hans-HK", code: "cn" },
    { stored: null, system: "zh", code: "zh" },
    { stored: null, system: "JA-jp", code: "ja" },
    { stored: null, system: "es-419", code: "es" },
    { stored: null, system: "pt-BR", code: "en" },
    { stored: null, system: undefined, code: "en" },
  ])("stored $stored, system $system gives $code", ({ stored, system, code }) => {
    expect(initialLanguage(stored, system)).toBe(code);
  });
});

describe("setLanguage", () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => setLanguage("en"));

  it("a stored zh-Hans starts in Simplified Chinese and the next change stores the bare code", () => {
    localStorage.setItem("quelt-qc-lang", "zh-Hans");
    initLanguage();
    expect(currentLanguage()).toBe("cn");
    expect(document.documentElement.lang).toBe("zh-Hans");
    setLanguage("cn");
    expect(localStorage.getItem("quelt-qc-lang")).toBe("cn");
  });

  // The manual pages the backend installs, by file name; each opens under the Help menu's name.
  const manualPages = import.meta.glob<string>("../../../app/resources/manual/*.md", {
    query: "?raw",
    import: "default",
    eager: true,
  });
  it.each(LANGUAGES.map((language) => [language.code, language.documentLanguage] as const))(
    "%s opens the manual page %s.md, headed as its Help menu names it",
    (code, documentLanguage) => {
      const page = manualPages[`../../../app/resources/manual/${documentLanguage}.md`];
      expect(page?.split("\n", 1)[0]).toBe(`# ${TABLES[code]["menu.manual"]}`);
    },
  );

  it.each(LANGUAGES.map((language) => [language.code, language.documentLanguage] as const))(
    "%s sets the document language %s",
    (code, documentLanguage) => {
      setLanguage(code);
      expect(document.documentElement.lang).toBe(documentLanguage);
      expect(localStorage.getItem("quelt-qc-lang")).toBe(code);
    },
  );

  it("still changes the language when storage refuses the write", () => {
    const original = Storage.prototype.setItem;
    Storage.prototype.setItem = () => {
      throw new DOMException("quota", "QuotaExceededError");
    };
    try {
      setLanguage("fr");
      expect(currentLanguage()).toBe("fr");
    } finally {
      Storage.prototype.setItem = original;
    }
  });
});

describe("menuLabels", () => {
  afterEach(() => setLanguage("en"));

  it("follows the current language", () => {
    setLanguage("de");
    expect(menuLabels()).toMatchObject({ file: "Datei", open_file: "Datei öffnen …", window: "Fenster" });
    setLanguage("ja");
    expect(menuLabels()).toMatchObject({ settings: "設定…", help: "ヘルプ", report_problem: "問題を報告…" });
  });

  it("carries the 15 menu texts under the backend's field names", () => {
    expect(menuLabels()).toEqual({
      settings: "Settings…",
      check_updates: "Check for Updates…",
      file: "File",
      open_file: "Open File…",
      open_folder: "Open Folder…",
      export_report: "Export Report…",
      edit: "Edit",
      view: "View",
      home: "Go to Start",
      toggle_theme: "Toggle Light / Dark",
      window: "Window",
      help: "Help",
      manual: "QUELT QC Manual",
      tutorial: "Interactive Tutorial",
      report_problem: "Report a Problem…",
    });
  });

  // The backend disables the item in such a build and starts with the same English text.
  it("says in a build that does not update itself that its updates come with its package", () => {
    expect(menuLabels(false).check_updates).toBe("Updates Come with the Package");
    setLanguage("ja");
    expect(menuLabels(false).check_updates).toBe("アップデートはパッケージで提供");
    expect(menuLabels(true).check_updates).toBe("アップデートを確認…");
  });
});
