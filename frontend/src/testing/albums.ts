// Album records for the Album screen's tests: a row with nothing measured and a table of rows,
// each with the fields a test names replaced.
import type { AlbumRow, AlbumTable } from "../screens/album/albumBackend";

export function albumRow(fields: Partial<AlbumRow> = {}): AlbumRow {
  return {
    index: 0,
    title: "Track",
    stereo_lufs: null,
    atmos_lufs: null,
    atmos_basis: null,
    delta_db: null,
    deviation_db: null,
    status: "skip",
    note: "",
    ...fields,
  };
}

export function albumTable(fields: Partial<AlbumTable> = {}): AlbumTable {
  return {
    rows: [],
    reference: "median",
    reference_delta_db: null,
    tolerance_lu: 2,
    tolerance_provisional: true,
    note: "",
    ...fields,
  };
}
