// The served page's file chooser: a modal dialog with the folder's path, its files and folders,
// the filter, and the name to save as. It works with the keyboard alone: arrows move through the
// list, Enter opens a folder or chooses a file, Space selects, Backspace goes up a folder,
// letters jump to a name, Escape cancels. Its rules live in chooser.ts.
import { batch, createEffect, createMemo, createSignal, For, onCleanup, onMount, Show, untrack } from "solid-js";

import {
  chooserRows,
  errorDetail,
  errorLineText,
  joinPath,
  listingFailure,
  parentFolder,
  rememberedFolder,
  startPlaces,
  typedPath,
  type ChooserError,
  type ChooserRequest,
  type ChooserRow,
  type Listing,
  type ListingEntry,
  type PageChooser,
} from "./chooser";
import type { DialogFilter } from "../bridge";
import type { TranslationKey } from "../i18n/en";
import { countedText, t } from "../i18n/i18n";
import { commandErrorText } from "../shared/errors";
import { holdFocus } from "../shared/focus";
import { baseName, fillPlaceholders } from "../shared/format";
import { icons } from "../shared/icons";

export function ChooserDialog(props: { chooser: PageChooser }) {
  return (
    <Show when={props.chooser.shown()} keyed>
      {(request) => <ChooserPanel request={request} />}
    </Show>
  );
}

const TITLES: Record<ChooserRequest["mode"], TranslationKey> = {
  file: "chooser.titleFile",
  files: "chooser.titleFiles",
  folder: "chooser.titleFolder",
  save: "chooser.titleSave",
};

const PRIMARY: Record<ChooserRequest["mode"], TranslationKey> = {
  file: "chooser.open",
  files: "chooser.open",
  folder: "chooser.chooseFolder",
  save: "chooser.save",
};

function filterLabel(filter: DialogFilter): string {
  const extensions = filter.extensions.map((extension) => (extension === "*" ? "*" : `.${extension}`));
  return extensions.length > 0 ? `${filter.name} (${extensions.join(", ")})` : filter.name;
}

/** Where a listing lands: the row to put the cursor on, and a file to select or the name to save as. */
interface Landing {
  focus?: string;
  pick?: string;
}

function ChooserPanel(props: { request: ChooserRequest }) {
  // Shown keyed: one panel for one request.
  const request = untrack(() => props.request);
  const mode = request.mode;
  const [listing, setListing] = createSignal<Listing>();
  const [pathText, setPathText] = createSignal("");
  const [name, setName] = createSignal("");
  const [selected, setSelected] = createSignal<readonly string[]>([]);
  const [active, setActive] = createSignal(0);
  const [filterIndex, setFilterIndex] = createSignal(0);
  const [error, setError] = createSignal<ChooserError>();
  const [loading, setLoading] = createSignal(true);
  // The beginning of a name that the listing shown is narrowed to; "" for the whole folder.
  const [narrowedBy, setNarrowedBy] = createSignal("");
  // The path that saving would replace, while the user is asked.
  const [replacing, setReplacing] = createSignal<string>();

  const rows = createMemo(() => {
    const shown = listing();
    return shown ? chooserRows(shown.entries, mode, request.filters[filterIndex()]) : [];
  });
  const here = () => listing()?.path;
  const pathOf = (row: ChooserRow) => joinPath(here() ?? "/", row.name);

  // A name given to save as is put in its field with the part before the extension selected,
  // ready to be typed over.
  let nameField: HTMLInputElement | undefined;
  const nameToSave = (given: string) => {
    setName(given);
    const dot = given.lastIndexOf(".");
    if (nameField && document.activeElement === nameField) nameField.setSelectionRange(0, dot > 0 ? dot : given.length);
  };

  // A path typed into the path field stays there until the user goes somewhere: a listing that
  // arrives meanwhile (the first one, say) does not overwrite it.
  let typing = false;

  // Only the newest listing asked for is shown.
  let generation = 0;
  // The folder shown last, which a relative path typed while no folder is shown is taken in.
  let lastFolder = "/";
  // Shows the folder, narrowed to the names that begin with `prefix`; answers why it could not,
  // which it says as well unless `quiet` (the caller tries another way, and says the outcome).
  const show = async (folder: string, landing: Landing = {}, prefix = "", quiet = false): Promise<string | undefined> => {
    generation += 1;
    const mine = generation;
    setLoading(true);
    try {
      const found = await request.list(folder, prefix || undefined);
      if (mine !== generation) return undefined;
      lastFolder = found.path;
      batch(() => {
        setListing(found);
        setNarrowedBy(prefix);
      });
      if (!typing) {
        setPathText(prefix ? joinPath(found.path, prefix) : found.path);
        // A long path shows its end, the folder it names.
        pathField.scrollLeft = pathField.scrollWidth;
      }
      setError(undefined);
      setReplacing(undefined);
      setSelected([]);
      const target = landing.focus ?? landing.pick;
      const index = target === undefined ? -1 : rows().findIndex((row) => row.name === target);
      putCursor(Math.max(index, 0));
      if (landing.pick !== undefined) {
        if (mode === "save") nameToSave(landing.pick);
        else if (index >= 0 && rows()[index]?.folder === false && mode === "files") setSelected([landing.pick]);
      }
      return undefined;
    } catch (failure) {
      const text = commandErrorText(failure);
      if (mine === generation && !quiet) setError(listingFailure(folder, text));
      return text;
    } finally {
      if (mine === generation) setLoading(false);
    }
  };

  // Where the user goes: the path field follows again.
  let wentSomewhere = false;
  const go = (folder: string, landing: Landing = {}, prefix = "", quiet = false) => {
    typing = false;
    wentSomewhere = true;
    return show(folder, landing, prefix, quiet);
  };

  const finish = (answer: string | string[] | null) => request.finish(answer);
  const cancel = () => finish(null);
  const goUp = () => {
    const current = here();
    const parent = current === undefined ? undefined : parentFolder(current);
    if (parent !== undefined && current !== undefined) void go(parent, { focus: baseName(current) });
  };

  // A typed path whose folder cannot be shown: no list is left to choose from, and the reason is said.
  const nothingThere = (reason: ChooserError) =>
    batch(() => {
      setListing(undefined);
      setNarrowedBy("");
      setSelected([]);
      setReplacing(undefined);
      setError(reason);
    });

  // A typed path: a folder is shown. Otherwise its last part narrows its folder to the names
  // that begin with it (the way into a folder with more names than one listing holds): a file
  // of that very name is chosen (opening, whatever the filter shows) or named (saving). A path
  // whose folder cannot be listed names nothing; a name that begins no name in its folder leaves
  // that folder shown, whole, with nothing selected. The tries say nothing of their failures: the
  // error line says once what they came to.
  const goTyped = async (typed: string) => {
    const target = typedPath(here() ?? lastFolder, typed);
    // Each step stands only while no other listing was asked for meanwhile.
    const whole = go(target, {}, "", true);
    let asked = generation;
    const failed = await whole;
    if (failed === undefined || asked !== generation) return;
    const parent = parentFolder(target);
    const name = target.slice(target.lastIndexOf("/") + 1);
    if (parent === undefined || name === "") return nothingThere(listingFailure(target, failed));
    const narrowed = show(parent, { pick: name }, name, true);
    asked = generation;
    const narrowFailed = await narrowed;
    if (asked !== generation) return;
    if (narrowFailed !== undefined) return nothingThere(listingFailure(parent, narrowFailed));
    const exact = listing()?.entries.find((entry) => entry.name === name);
    if (exact && !exact.folder && (mode === "file" || mode === "files")) {
      const path = joinPath(here() ?? parent, name);
      return finish(request.multiple ? [path] : path);
    }
    // A folder of that name that could not be listed says why.
    if (exact?.folder) return nothingThere(listingFailure(target, failed));
    if (rows().length > 0 || mode === "save") return;
    const folder = here() ?? parent;
    // The last try: its failure, if any, is what is said.
    const all = show(folder);
    asked = generation;
    if ((await all) !== undefined || asked !== generation) return;
    batch(() => {
      setSelected([]);
      setError({ sentence: "chooser.notThere", values: { name, folder } });
    });
  };

  /**
   * The entry of that name in the folder shown: the listing answers when it holds every name that
   * could be it, else the host is asked for the names that begin with it (the name itself comes
   * first of those, so within the bound).
   */
  const lookUp = async (name: string) => {
    const shown = listing();
    if (!shown) return undefined;
    const found = shown.entries.find((entry) => entry.name === name);
    if (found || (shown.more === 0 && name.startsWith(narrowedBy()))) return found;
    return (await request.list(shown.path, name)).entries.find((entry) => entry.name === name);
  };

  const selectedPaths = () => rows().filter((row) => selected().includes(row.name)).map(pathOf);

  const canConfirm = () => {
    if (loading() || here() === undefined) return false;
    if (mode === "folder") return true;
    if (mode === "save") return name().trim() !== "";
    return mode === "files" ? selected().length > 0 : selected().length === 1;
  };

  // A path in the name field: go to its folder and keep its last part as the name; a path of a
  // folder only goes there.
  const saveTyped = async (typed: string, from: string) => {
    await goTyped(typed);
    const now = here();
    if (now !== undefined && now !== from && name().trim() === typed) setName("");
  };

  const save = async () => {
    const typed = name().trim();
    const current = here();
    if (typed === "" || current === undefined) return;
    if (typed.includes("/")) {
      void saveTyped(typed, current);
      return;
    }
    let existing: ListingEntry | undefined;
    try {
      existing = await lookUp(typed);
    } catch (failure) {
      setError({ text: commandErrorText(failure) });
      return;
    }
    // The user went on while the host was asked.
    if (here() !== current || name().trim() !== typed) return;
    const path = joinPath(current, typed);
    if (existing?.folder) {
      setName("");
      void go(path);
      return;
    }
    if (existing && replacing() !== path) {
      setReplacing(path);
      return;
    }
    finish(path);
  };

  const confirm = () => {
    if (!canConfirm()) return;
    if (mode === "save") return save();
    const current = here();
    if (mode === "folder" && current !== undefined) return finish(request.multiple ? [current] : current);
    const paths = selectedPaths();
    if (mode === "files") return finish(paths);
    if (paths[0] !== undefined) finish(request.multiple ? paths : paths[0]);
  };

  /** Enter or a double click: a folder opens, a file is chosen at once. */
  const choose = (row: ChooserRow) => {
    if (row.folder) return void go(pathOf(row));
    if (!row.choosable) return;
    if (mode === "save") {
      setName(row.name);
      return save();
    }
    if (mode === "files") {
      const chosen = selected().includes(row.name) ? selected() : [...selected(), row.name];
      setSelected(chosen);
    } else {
      setSelected([row.name]);
    }
    confirm();
  };

  /** A click or Space on a file: it is selected (several: toggled); saving takes its name. */
  const pick = (row: ChooserRow) => {
    if (row.folder || !row.choosable) return;
    if (mode === "save") setName(row.name);
    else if (mode === "files") {
      setSelected(selected().includes(row.name) ? selected().filter((name) => name !== row.name) : [...selected(), row.name]);
    } else setSelected([row.name]);
  };

  // A single click opens a folder; the second click of a double click chooses the file the
  // first one picked, and never acts on a row that a folder just opened put under the pointer.
  let clicked: { folder: string | undefined; name: string } | undefined;
  const onRowClick = (row: ChooserRow, index: number, event: MouseEvent) => {
    putCursor(index);
    if (event.detail > 1) {
      if (!row.folder && clicked?.folder === here() && clicked?.name === row.name) choose(row);
      return;
    }
    clicked = { folder: here(), name: row.name };
    if (row.folder) void go(pathOf(row));
    else pick(row);
  };

  // Choosing one file, the selection follows the cursor, as in any single-choice list.
  const putCursor = (index: number) => {
    setActive(index);
    const row = rows()[index];
    if (mode === "file") setSelected(row && !row.folder ? [row.name] : []);
  };

  const move = (to: number) => {
    const count = rows().length;
    if (count > 0) putCursor(Math.min(Math.max(to, 0), count - 1));
  };

  // Typing a letter puts the cursor on the next name that begins with it.
  const jump = (letter: string) => {
    const all = rows();
    const wanted = letter.toLocaleLowerCase();
    for (let step = 1; step <= all.length; step += 1) {
      const index = (active() + step) % all.length;
      if (all[index]?.name.toLocaleLowerCase().startsWith(wanted)) return putCursor(index);
    }
  };

  const onListKey = (event: KeyboardEvent) => {
    const row = rows()[active()];
    switch (event.key) {
      case "ArrowDown":
        move(active() + 1);
        break;
      case "ArrowUp":
        if (event.altKey) goUp();
        else move(active() - 1);
        break;
      case "Home":
        move(0);
        break;
      case "End":
        move(rows().length - 1);
        break;
      case "PageDown":
        move(active() + 10);
        break;
      case "PageUp":
        move(active() - 10);
        break;
      case "Enter":
        if (row) choose(row);
        else confirm();
        break;
      case " ":
        if (row) pick(row);
        break;
      case "Backspace":
        goUp();
        break;
      default:
        if (event.key.length !== 1 || event.ctrlKey || event.metaKey || event.altKey) return;
        jump(event.key);
    }
    event.preventDefault();
  };

  const rowId = (index: number) => `chooser-row-${index}`;
  createEffect(() => {
    const element = document.getElementById(rowId(active()));
    element?.scrollIntoView?.({ block: "nearest" });
  });

  let veil!: HTMLDivElement;
  let dialog!: HTMLDivElement;
  let list!: HTMLUListElement;
  let pathField!: HTMLInputElement;
  onMount(() => {
    // Escape is the chooser's alone: a settings dialog or a tour behind it stays as it is.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      if (replacing() !== undefined) setReplacing(undefined);
      else cancel();
    };
    veil.addEventListener("keydown", onKey);
    const release = holdFocus(dialog, nameField ?? list);
    onCleanup(() => {
      veil.removeEventListener("keydown", onKey);
      release();
    });
    void (async () => {
      for (const place of startPlaces(request.defaultPath, rememberedFolder())) {
        // A place the user went to meanwhile ends the search.
        if ((await show(place.folder, { pick: place.name })) === undefined || wentSomewhere) return;
      }
    })();
  });

  return (
    <div class="modal-veil chooser-veil" ref={veil}>
      <div class="modal chooser" role="dialog" aria-modal="true" aria-labelledby="chooser-title" ref={dialog}>
        <div class="modal-head">
          <h2 id="chooser-title">{request.title || t(TITLES[mode])}</h2>
          <button type="button" class="modal-close" aria-label={t("chooser.cancel")} onClick={cancel}>
            {icons.close()}
          </button>
        </div>
        <Show when={mode === "save"}>
          <label class="chooser-name">
            <span>{t("chooser.name")}</span>
            <input
              ref={nameField}
              type="text"
              spellcheck={false}
              autocomplete="off"
              value={name()}
              onInput={(event) => {
                setName(event.currentTarget.value);
                setReplacing(undefined);
              }}
              onKeyDown={(event) => {
                if (event.key !== "Enter") return;
                event.preventDefault();
                confirm();
              }}
            />
          </label>
        </Show>
        <div class="chooser-nav">
          <button
            type="button"
            class="chooser-icon"
            aria-label={t("chooser.up")}
            title={t("chooser.up")}
            disabled={here() === undefined || parentFolder(here() ?? "/") === undefined}
            onClick={goUp}
          >
            {icons.up()}
          </button>
          <button type="button" class="chooser-icon" aria-label={t("chooser.home")} title={t("chooser.home")} onClick={() => void go("~")}>
            {icons.home()}
          </button>
          <form
            class="chooser-path"
            onSubmit={(event) => {
              event.preventDefault();
              void goTyped(pathText());
            }}
          >
            <input
              ref={pathField}
              type="text"
              aria-label={t("chooser.folder")}
              spellcheck={false}
              autocomplete="off"
              value={pathText()}
              onInput={(event) => {
                typing = true;
                setPathText(event.currentTarget.value);
              }}
            />
            <button type="submit">{t("chooser.go")}</button>
          </form>
        </div>
        {/* A list with no rows says so over it: a listbox holds options alone. */}
        <div class="chooser-pane">
          <ul
            ref={list}
            class="chooser-list"
            role="listbox"
            tabindex="0"
            aria-label={t("chooser.list")}
            aria-multiselectable={mode === "files" ? "true" : undefined}
            aria-activedescendant={rows().length > 0 ? rowId(active()) : undefined}
            aria-busy={loading() ? "true" : undefined}
            onKeyDown={onListKey}
          >
            <For each={rows()}>
              {(row, index) => (
                <li
                  id={rowId(index())}
                  role="option"
                  classList={{ active: index() === active(), folder: row.folder, dim: !row.choosable }}
                  aria-selected={selected().includes(row.name) || (mode === "save" && !row.folder && name() === row.name)}
                  aria-disabled={row.choosable ? undefined : "true"}
                  onClick={(event) => onRowClick(row, index(), event)}
                >
                  <span class="chooser-kind">{row.folder ? icons.folder() : icons.file()}</span>
                  <span class="chooser-entry">{row.name}</span>
                </li>
              )}
            </For>
          </ul>
          <Show when={rows().length === 0}>
            <p class="chooser-empty">{loading() ? t("chooser.loading") : t("chooser.empty")}</p>
          </Show>
        </div>
        <div class="chooser-notes" role="status">
          <Show when={listing()?.more}>
            {(n) => <p>{fillPlaceholders(t("chooser.more"), { n: n() })}</p>}
          </Show>
          <Show when={listing()?.not_utf8}>
            {(n) => <p>{fillPlaceholders(countedText("chooser.hidden", n()), { n: n() })}</p>}
          </Show>
        </div>
        <Show when={error()}>
          {(shown) => (
            <p class="error-line" role="alert">
              {errorLineText(shown())}
              <Show when={errorDetail(shown())}>{(detail) => <span class="chooser-detail">{detail()}</span>}</Show>
            </p>
          )}
        </Show>
        <Show when={replacing()}>
          {(path) => (
            <div class="chooser-replace" role="alert">
              <span>{fillPlaceholders(t("chooser.exists"), { name: baseName(path()) })}</span>
              <button type="button" class="danger" onClick={() => finish(path())}>
                {t("chooser.replace")}
              </button>
            </div>
          )}
        </Show>
        <div class="chooser-foot">
          <Show
            when={request.filters.length > 1}
            fallback={<Show when={request.filters[0]}>{(filter) => <span class="chooser-filter">{filterLabel(filter())}</span>}</Show>}
          >
            <select
              class="chooser-filter"
              aria-label={t("chooser.filter")}
              value={String(filterIndex())}
              onChange={(event) => setFilterIndex(Number(event.currentTarget.value))}
            >
              <For each={request.filters}>{(filter, index) => <option value={String(index())}>{filterLabel(filter)}</option>}</For>
            </select>
          </Show>
          <Show when={mode === "files" && selected().length > 0}>
            <span class="chooser-count">{fillPlaceholders(t("chooser.selected"), { n: selected().length })}</span>
          </Show>
          <div class="chooser-buttons">
            <button type="button" onClick={cancel}>
              {t("chooser.cancel")}
            </button>
            <button type="button" class="primary" disabled={!canConfirm()} onClick={confirm}>
              {t(PRIMARY[mode])}
            </button>
          </div>
        </div>
        <p class="chooser-keys">{t("chooser.keys")}</p>
      </div>
    </div>
  );
}
