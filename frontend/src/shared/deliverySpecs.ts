// Spec grouping, ordering and the folded Netflix choice of the spec selects.
import type { SpecRow } from "../wire";

export type SpecGroup = "music" | "film" | "eclipsa";
export const SPEC_GROUPS: readonly SpecGroup[] = ["music", "film", "eclipsa"];

/** The one option that stands for every Netflix spec in the header select. */
export const NETFLIX_OPTION_ID = "netflix-film-atmos";
export const NETFLIX_LABEL = "Netflix Branded";

export function specGroupOf(spec: SpecRow): SpecGroup {
  return SPEC_GROUPS.find((group) => group === spec.group) ?? "music";
}

export function sortSpecs(specs: readonly SpecRow[]): SpecRow[] {
  return [...specs].sort(
    (a, b) =>
      SPEC_GROUPS.indexOf(specGroupOf(a)) - SPEC_GROUPS.indexOf(specGroupOf(b)) ||
      a.name.localeCompare(b.name),
  );
}

export function pickSpecId(specs: readonly SpecRow[], id: string): string | undefined {
  if (specs.length === 0) return undefined;
  return specs.some((spec) => spec.id === id) ? id : specs[0]?.id;
}

/** A spec is a Netflix spec when its row carries `netflix_accepts_pcm` at all. */
export function isNetflixSpec(spec: SpecRow | undefined): boolean {
  return spec !== undefined && "netflix_accepts_pcm" in spec;
}

/** The header select's options: every non-Netflix spec plus the one Netflix option. */
export function headerSpecOptions(sorted: readonly SpecRow[]): SpecRow[] {
  return sorted.filter((spec) => !isNetflixSpec(spec) || spec.id === NETFLIX_OPTION_ID);
}

export function headerOptionLabel(spec: SpecRow): string {
  return spec.id === NETFLIX_OPTION_ID ? NETFLIX_LABEL : spec.name;
}

/** The value the header select shows: the Netflix option while any Netflix spec is chosen. */
export function headerSelection(specs: readonly SpecRow[], specId: string): string {
  return isNetflixSpec(specs.find((spec) => spec.id === specId)) ? NETFLIX_OPTION_ID : specId;
}

/** The variant select's label for a Netflix spec: its name without the brand prefix. */
export function netflixVariantLabel(spec: SpecRow): string {
  const prefix = `${NETFLIX_LABEL}: `;
  return spec.name.startsWith(prefix) ? spec.name.slice(prefix.length) : spec.name;
}
