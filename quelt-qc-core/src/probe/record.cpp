// The JSON form of the probe record: keys in field order, every key written (absent values as
// null) except `iamf`, which only IAMF probes carry.

#include "probe/probe.hpp"

namespace quelt::probe {

// Each case returns from inside the switch, so the call after it is reached only by a value
// outside the enumeration. A new enumerator needs its own case here, or probes that carry it end
// in that call.
void write_json(json::Writer& w, ProbeContainer container) {
  switch (container) {
    case ProbeContainer::wav:
      w.value("wav");
      return;
    case ProbeContainer::mp4:
      w.value("mp4");
      return;
    case ProbeContainer::iamf:
      w.value("iamf");
      return;
  }
  internal_error("unknown probe container");
}

namespace {

// Takes a plain form, not an optional one, so the caller has to write the null for an absent form
// itself.
void write_form(json::Writer& w, riff::Form form) {
  switch (form) {
    case riff::Form::riff:
      w.value("riff");
      return;
    case riff::Form::rf64:
      w.value("rf64");
      return;
    case riff::Form::bw64:
      w.value("bw64");
      return;
    case riff::Form::w64:
      w.value("w64");
      return;
    // Leaves the switch for the internal error below: a probe must hold one of the four forms
    // above or no form at all.
    case riff::Form::other:
      break;
  }
  internal_error("a WAVE probe of no known form");
}

}  // namespace

void write_json(json::Writer& w, BinauralSource source) {
  switch (source) {
    case BinauralSource::axml:
      w.value("axml");
      return;
    case BinauralSource::dbmdseg10:
      w.value("dbmdseg10");
      return;
  }
  internal_error("unknown binaural source");
}

void write_json(json::Writer& w, const BedInfo& bed) {
  w.begin_object().field("track_index", bed.track_index).field("label", bed.label).end_object();
}

void write_json(json::Writer& w, const ObjectInfo& object) {
  w.begin_object()
      .field("track_index", object.track_index)
      .field("name", object.name)
      .key("position")
      .begin_array();
  // Three values in the stored order x, y, z. The loop interrupts the call chain, and the writer
  // carries the open array over to the `end_array` that follows.
  for (const float coordinate : object.position)
    w.value(coordinate);
  w.end_array().field("gain", object.gain).end_object();
}

void write_json(json::Writer& w, const ObjectAnomaly& anomaly) {
  w.begin_object()
      .field("track_index", anomaly.track_index)
      .field("name", anomaly.name)
      .field("kind", anomaly.kind)
      .field("detail", anomaly.detail)
      .end_object();
}

void write_json(json::Writer& w, const ObjectMotion& motion) {
  w.begin_object()
      .field("track_index", motion.track_index)
      .field("d_x", motion.d_x)
      .field("d_y", motion.d_y)
      .field("d_z", motion.d_z)
      .field("max_z", motion.max_z)
      .end_object();
}

void write_json(json::Writer& w, const TrajectoryData& trajectory) {
  // The positions stay one flat array, so a reader needs the length of `object_track_indices` to
  // index it: with 2 objects, y of the second object at the second time is element (1 × 2 + 1) × 3
  // + 1 = 10.
  w.begin_object()
      .field("times", trajectory.times)
      .field("object_track_indices", trajectory.object_track_indices)
      .field("positions", trajectory.positions)
      .end_object();
}

void write_json(json::Writer& w, const BinauralSummary& summary) {
  w.begin_object()
      .field("off", summary.off)
      .field("near", summary.near)
      .field("mid", summary.mid)
      .field("far", summary.far)
      .end_object();
}

void write_json(json::Writer& w, const QcProbe& probe) {
  // The chain stops after a key, so the very next call must write its value.
  w.begin_object().field("path", probe.path).field("format", probe.format).key("container");
  write_json(w, probe.container);
  w.field("is_rf64", probe.is_rf64)
      .field("channels", probe.channels)
      .field("sample_rate", probe.sample_rate)
      .field("bits_per_sample", probe.bits_per_sample)
      .field("duration_secs", probe.duration_secs)
      .field("file_bytes", probe.file_bytes)
      .field("has_chna", probe.has_chna)
      .field("has_axml", probe.has_axml)
      .field("has_dbmd", probe.has_dbmd);
  json::write_list(w, "beds", probe.beds);
  json::write_list(w, "objects", probe.objects);
  w.field("is_dynamic", probe.is_dynamic);
  // The key is left out when there is no error, unlike `is_dynamic` just above, whose optional
  // goes to the writer as it is.
  if (probe.adm_parse_error) w.field("adm_parse_error", *probe.adm_parse_error);
  json::write_list(w, "anomalies", probe.anomalies);
  json::write_optional(w, "dbmd", probe.dbmd);
  json::write_list(w, "motion", probe.motion);
  json::write_optional(w, "trajectory", probe.trajectory);
  w.field("programme_start", probe.programme_start);
  // Also left out when absent, so its presence alone tells that there is a reason to show.
  if (probe.programme_start_missing)
    w.field("programme_start_missing", *probe.programme_start_missing);
  json::write_optional(w, "binaural_modes", probe.binaural_modes);
  json::write_optional(w, "binaural_source", probe.binaural_source);
  if (probe.iamf) {
    w.key("iamf");
    // No overload in this namespace takes this type; the call finds its own through
    // argument-dependent lookup.
    write_json(w, *probe.iamf);
  }
  w.key("form");
  // Exactly one value must follow the key, so both branches write one.
  if (probe.form) {
    write_form(w, *probe.form);
  } else {
    w.null();
  }
  w.field("format_code", probe.format_code).end_object();
}

}  // namespace quelt::probe
