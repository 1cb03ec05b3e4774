/*
 * Reads an ADM XML document in one streaming pass and builds an index of channel formats with
 * their blocks, pack names, format references and the objects that name track UIDs. Tags are
 * classified by local name: a start tag opens an item or raises a flag, the next text is routed by
 * that state, and the end tag clears the flag or stores the finished item. Metadata that is not
 * modelled marks the channel format as complex and does not stop the parse, whereas an XML or text
 * decoding error does. Once the input ends, format references are resolved one step further.
 */
#include "adm/axml.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "text/number.hpp"
#include "text/utf8.hpp"

namespace quelt::adm {
namespace {

// The elements the parser acts on, by local name.
enum class Tag {
  other,
  audio_channel_format,
  audio_block_format,
  audio_pack_format,
  audio_track_format,
  audio_stream_format,
  audio_object,
  audio_channel_format_id_ref,
  position,
  gain,
  zone,
  channel_lock,
  object_divergence,
  jump_position,
  speaker_label,
  cartesian,
  width,
  depth,
  height,
  diffuse,
  screen_ref,
  head_locked,
  zone_exclusion,
  screen_edge_lock,
};

// The prefix is cut without a namespace lookup, so "adm:gain" and "gain" both give "gain".
std::string_view raw_local(std::string_view qualified) {
  const std::size_t colon = qualified.rfind(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

Tag classify(std::string_view qualified) {
  // The names are ASCII, so comparing the raw bytes equals comparing the decoded local name.
  // One length test and one comparison per name: this runs for every tag of the document.
  struct Name {
    std::string_view text;
    Tag tag;
  };
  static constexpr Name names[] = {
      {"audioChannelFormat", Tag::audio_channel_format},
      {"audioBlockFormat", Tag::audio_block_format},
      {"audioPackFormat", Tag::audio_pack_format},
      {"audioTrackFormat", Tag::audio_track_format},
      {"audioStreamFormat", Tag::audio_stream_format},
      {"audioObject", Tag::audio_object},
      {"audioChannelFormatIDRef", Tag::audio_channel_format_id_ref},
      {"position", Tag::position},
      {"gain", Tag::gain},
      {"zone", Tag::zone},
      {"channelLock", Tag::channel_lock},
      {"objectDivergence", Tag::object_divergence},
      {"jumpPosition", Tag::jump_position},
      {"speakerLabel", Tag::speaker_label},
      {"cartesian", Tag::cartesian},
      {"width", Tag::width},
      {"depth", Tag::depth},
      {"height", Tag::height},
      {"diffuse", Tag::diffuse},
      {"screenRef", Tag::screen_ref},
      {"headLocked", Tag::head_locked},
      {"zoneExclusion", Tag::zone_exclusion},
      {"screenEdgeLock", Tag::screen_edge_lock},
  };
  const std::string_view local = raw_local(qualified);
  for (const auto& n : names)
    if (n.text.size() == local.size() && n.text == local) return n.tag;
  // An unknown name changes nothing but last_start_ in start() and end().
  return Tag::other;
}

// Metadata the render plan does not model, when it opens inside a channel format.
bool is_complex_start(Tag t) {
  switch (t) {
    case Tag::width:
    case Tag::depth:
    case Tag::height:
    case Tag::diffuse:
    case Tag::screen_ref:
    case Tag::head_locked:
    case Tag::channel_lock:
    case Tag::zone_exclusion:
    case Tag::screen_edge_lock:
    case Tag::object_divergence:
      return true;
    default:
      return false;
  }
}

// A cartesian element with text is judged by that text in route_text(); an empty one has none, so
// it counts as complex here.
bool is_complex_empty(Tag t) {
  return is_complex_start(t) || t == Tag::cartesian;
}

// Several attributes in one pass over the tag: each slot as attr() would give it.
template <std::size_t N>
std::array<std::optional<std::string>, N> attrs(const xml::Event& tag,
                                                const std::array<std::string_view, N>& names) {
  std::array<std::optional<std::string>, N> found;
  auto attributes = tag.attributes();
  while (auto item = attributes.next()) {
    if (!*item) continue;
    const std::string_view local = raw_local((*item)->name);
    for (std::size_t i = 0; i < N; ++i) {
      // The first readable value fills a slot and later duplicates are ignored. A value that
      // cannot be read leaves the slot open for another attribute with the same local name.
      if (found[i] || local != names[i]) continue;
      if (auto value = (*item)->value()) found[i] = std::move(*value);
    }
  }
  return found;
}

// An absent attribute and one that is not a number both give nullopt, so callers cannot tell them
// apart.
std::optional<float> attr_f32(const xml::Event& tag, std::string_view name) {
  const auto value = attr(tag, name);
  if (!value) return std::nullopt;
  return text::parse_f32(*value);
}

std::optional<double> attr_f64(const xml::Event& tag, std::string_view name) {
  const auto value = attr(tag, name);
  if (!value) return std::nullopt;
  return text::parse_f64(*value);
}

std::optional<double> time_of(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return parse_adm_time(*value);
}

// An explicit label wins, then a known definition, then the four characters after "AC_":
// "AC_00031001" gives "0003". A definition other than the two listed falls through to the ID.
std::optional<std::string> type_label(std::optional<std::string> label,
                                      const std::optional<std::string>& definition,
                                      std::string_view id) {
  if (label) return label;
  if (definition) {
    if (*definition == "Objects") return "0003";
    if (*definition == "DirectSpeakers") return "0001";
  }
  if (id.size() >= 7 && id.starts_with("AC_")) return std::string(id.substr(3, 4));
  return std::nullopt;
}

// A number for the ADM times: the strict grammar, finite and not negative (-0 passes).
std::optional<double> non_negative(std::string_view text) {
  const auto v = text::parse_f64(text);
  if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
  return v;
}

constexpr float degrees_to_radians = 0.017453292F;

// Serves one document, because run() moves the index out at the end. One item of each kind can be
// open at a time: a second start tag of that kind replaces the open item, which is then lost.
class Parser {
 public:
  std::expected<AdmXmlIndex, Error> run(std::string_view input) {
    xml::Reader reader(input, {.trim_text = true});
    while (true) {
      auto event = reader.next();
      if (!event) {
        return std::unexpected(Error(event.error().text()).with_context("ADM XML parse error"));
      }
      switch (event->kind) {
        case xml::EventKind::start:
          start(*event, classify(event->name));
          break;
        case xml::EventKind::empty:
          empty(*event, classify(event->name));
          break;
        case xml::EventKind::end:
          end(classify(event->name));
          break;
        case xml::EventKind::text:
          if (auto handled = text_event(*event); !handled) return std::unexpected(handled.error());
          break;
        case xml::EventKind::eof:
          // References can point to formats that close later in the document, so the last
          // resolution has to wait until here.
          finish();
          return std::move(index_);
        default:
          break;  // CDATA, comments, declarations, PIs and doctypes carry nothing we read
      }
    }
  }

 private:
  // The ID stays apart from the format because it becomes the map key when the element closes.
  struct OpenChannel {
    std::string id;
    ChannelFormat format;
  };
  // Used for track and stream formats alike; `ref` stays empty until a reference text is taken.
  struct OpenFormat {
    std::string id;
    std::optional<std::string> ref;
  };
  struct OpenObject {
    std::string name;
    std::vector<std::string> texts;
  };

  // Gives the latest block, or null outside a channel format and before its first block. The end
  // of a block is not tracked, so a block stays current until the next one starts or the channel
  // format closes. The pointer goes into the vector and must not be kept across the push_back in
  // start().
  AdmBlock* block() {
    if (!channel_ || channel_->format.blocks.empty()) return nullptr;
    return &channel_->format.blocks.back();
  }

  void mark_complex() {
    if (channel_) channel_->format.has_complex_metadata = true;
  }

  void start(const xml::Event& tag, Tag t) {
    // Set by a start tag and reset by an end tag, so it tells route_text() which element the text
    // directly follows.
    last_start_ = t;
    // A channel lock or divergence gets the mark and still has its values stored by the cases
    // below.
    if (channel_ && is_complex_start(t)) mark_complex();
    switch (t) {
      case Tag::audio_channel_format: {
        auto [id_attr, name, label, definition] = attrs<4>(
            tag, {"audioChannelFormatID", "audioChannelFormatName", "typeLabel", "typeDefinition"});
        // A missing ID becomes an empty string; such a format is still parsed, but end() does not
        // store it. The name falls back to the ID.
        std::string id = id_attr.value_or("");
        OpenChannel open;
        open.format.name = name.value_or(id);
        open.format.type_label = type_label(std::move(label), definition, id);
        open.id = std::move(id);
        channel_ = std::move(open);
        clear_polar();
        break;
      }
      case Tag::audio_block_format:
        if (channel_) {
          const auto [rtime, duration] = attrs<2>(tag, {"rtime", "duration"});
          AdmBlock b;
          b.rtime = time_of(rtime);
          b.duration = time_of(duration);
          channel_->format.blocks.push_back(std::move(b));
          // Angles belong to one block. If they stayed, the azimuth of the last block would be
          // combined with the elevation of a new block that gives no azimuth of its own.
          clear_polar();
        }
        break;
      case Tag::position: {
        auto [edge_lock, coordinate, name] =
            attrs<3>(tag, {"screenEdgeLock", "coordinate", "name"});
        // The presence of the attribute is enough, whatever its value.
        if (edge_lock) mark_complex();
        if (!coordinate) coordinate = std::move(name);
        if (coordinate) {
          // X, Y and Z in either case are plain axes. Other names, azimuth and elevation among
          // them, mark the format as complex, though position_value() still converts those two
          // angles.
          const bool cartesian_axis =
              coordinate->size() == 1 &&
              std::string_view("XYZxyz").find((*coordinate)[0]) != std::string_view::npos;
          if (!cartesian_axis) mark_complex();
          coordinate_ = std::move(coordinate);
        }
        break;
      }
      case Tag::gain:
        // A gain outside a channel format is flagged for the whole index, as is one inside it with
        // a unit other than linear; no unit counts as linear. The flag for the text is raised in
        // each case, so route_text() consumes the number.
        if (!channel_) {
          index_.has_unsupported_gain = true;
        } else if (const auto unit = attr(tag, "gainUnit"); unit && *unit != "linear") {
          index_.has_unsupported_gain = true;
        }
        in_gain_ = true;
        break;
      case Tag::zone:
        if (auto* b = block()) b->zones.push_back(parse_zone(tag));
        break;
      case Tag::channel_lock:
        in_channel_lock_ = true;
        if (auto* b = block()) b->max_distance = attr_f32(tag, "maxDistance");
        break;
      case Tag::object_divergence:
        in_divergence_ = true;
        if (auto* b = block()) b->azimuth_range = attr_f32(tag, "azimuthRange");
        break;
      case Tag::jump_position:
        in_jump_position_ = true;
        if (auto* b = block()) b->interpolation_length = attr_f64(tag, "interpolationLength");
        break;
      case Tag::speaker_label:
        in_speaker_label_ = true;
        break;
      case Tag::cartesian:
        in_cartesian_ = true;
        break;
      case Tag::audio_pack_format: {
        // A pack without an ID is skipped, a missing name falls back to the ID, and a repeated ID
        // replaces the earlier name.
        const std::string id = attr(tag, "audioPackFormatID").value_or("");
        if (!id.empty())
          index_.pack_names.insert_or_assign(id, attr(tag, "audioPackFormatName").value_or(id));
        break;
      }
      case Tag::audio_track_format:
        track_ = OpenFormat{.id = attr(tag, "audioTrackFormatID").value_or(""), .ref = {}};
        break;
      case Tag::audio_stream_format:
        stream_ = OpenFormat{.id = attr(tag, "audioStreamFormatID").value_or(""), .ref = {}};
        break;
      case Tag::audio_object: {
        auto name = attr(tag, "audioObjectName");
        if (!name) name = attr(tag, "audioObjectID");
        object_ = OpenObject{.name = name.value_or(""), .texts = {}};
        break;
      }
      default:
        break;
    }
  }

  // An empty element carries no text, so this path opens no item and raises no in-element flag. A
  // zone is read as in start(), since its bounds are attributes.
  void empty(const xml::Event& tag, Tag t) {
    if (t == Tag::zone) {
      if (auto* b = block()) b->zones.push_back(parse_zone(tag));
    } else if (t == Tag::position) {
      if (attr(tag, "screenEdgeLock")) mark_complex();
    } else if (is_complex_empty(t)) {
      mark_complex();
    }
  }

  std::expected<void, Error> text_event(const xml::Event& event) {
    std::string_view raw = event.content;
    // Text without an ampersand is used in place. Otherwise the decoded copy goes to a member,
    // which keeps the view valid while route_text() runs.
    if (raw.find('&') != std::string_view::npos) {
      if (auto done = xml::unescape(raw, event.content_offset, unescaped_); !done)
        return std::unexpected(
            Error(done.error().text()).with_context("ADM XML text decode error"));
      raw = unescaped_;
    }
    const std::string_view t = text::trim(raw);
    if (!t.empty()) route_text(t);
    return {};
  }

  // The first rule whose condition holds takes the text, even when it then changes nothing.
  void route_text(std::string_view t) {
    // The flags of inner elements are tested before the open track, stream and object, so the text
    // of a gain inside an object is not collected among that object's texts.
    if (in_speaker_label_) {
      if (channel_) {
        // Labels belong to the channel format, not to a block, and are kept once each in order of
        // first appearance.
        auto& labels = channel_->format.speaker_labels;
        if (std::find(labels.begin(), labels.end(), t) == labels.end()) labels.emplace_back(t);
      }
    } else if (in_cartesian_) {
      if (channel_) {
        // Any text other than "1", a "0" included, marks the format as complex and leaves the
        // flags as they were.
        if (t == "1") {
          channel_->format.cartesian = true;
          if (auto* b = block()) b->cartesian = true;
        } else {
          mark_complex();
        }
      }
    } else if (coordinate_) {
      position_value(t);
    } else if (in_gain_) {
      if (channel_) {
        // Text that is not a number leaves the block's gain untouched; a number that is not finite
        // is stored. Both mark the format as complex.
        const auto v = text::parse_f32(t);
        if (!v) {
          mark_complex();
        } else {
          if (auto* b = block()) b->gain = *v;
          if (!std::isfinite(*v)) mark_complex();
        }
      }
    } else if (in_jump_position_) {
      if (auto* b = block(); b && t == "1") b->jump_position = true;
    } else if (in_channel_lock_) {
      if (auto* b = block(); b && t == "1") b->channel_lock = true;
    } else if (in_divergence_) {
      if (const auto v = text::parse_f32(t)) {
        if (auto* b = block()) b->divergence = std::clamp(*v, 0.0F, 1.0F);
      }
    } else if (track_) {
      // The first text inside the track format becomes its reference, and later texts are ignored.
      if (!track_->ref) track_->ref = std::string(t);
    } else if (stream_) {
      // A stream format names its channel format in its audioChannelFormatIDRef; the other
      // references it may carry (track format, pack format) can come first.
      if (!stream_->ref && last_start_ == Tag::audio_channel_format_id_ref)
        stream_->ref = std::string(t);
    } else if (object_) {
      object_->texts.emplace_back(t);
    }
  }

  // Merges one coordinate into the current block's position. Values arrive one element at a time,
  // so each call starts from what earlier calls left and writes the result back.
  void position_value(std::string_view t) {
    auto* b = block();
    if (b == nullptr) return;
    const auto read = text::parse_f32(t);
    // Unreadable text counts as 0 so that the position still gets a number; position_invalid
    // records that it was not a real value.
    const float v = read.value_or(0.0F);
    const bool bad = !read || !std::isfinite(v);
    std::string c = *coordinate_;
    for (auto& ch : c)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    // The bit stays 0 for angles and unknown names, which turns both updates of axes_set below
    // into no-ops.
    std::uint8_t bit = 0;
    if (c == "x") bit = axis_x;
    if (c == "y") bit = axis_y;
    if (c == "z") bit = axis_z;
    // A bad repeat of an axis withdraws the bit that an earlier good value had set, and
    // position_invalid is not cleared by a later good one.
    if (bad) {
      b->axes_set = static_cast<std::uint8_t>(b->axes_set & ~bit);
      b->position_invalid = true;
    } else {
      b->axes_set = static_cast<std::uint8_t>(b->axes_set | bit);
    }
    // The starting point is the front centre, the same point that azimuth 0 and elevation 0 give.
    // Axes not yet named keep these values.
    Position p = b->position.value_or(Position{.x = 0, .y = 1, .z = 0});
    if (c == "x") {
      p.x = v;
    } else if (c == "y") {
      p.y = v;
    } else if (c == "z") {
      p.z = v;
    } else if (c == "azimuth" || c == "elevation") {
      (c == "azimuth" ? azimuth_ : elevation_) = v;
      // BS.2076 polar form: azimuth counter-clockwise from the front, so a positive azimuth
      // lies to the left (negative x); an angle not given counts as 0.
      const float a = azimuth_.value_or(0.0F) * degrees_to_radians;
      const float e = elevation_.value_or(0.0F) * degrees_to_radians;
      // Azimuth 30 and elevation 0 give x = -0.5, y = 0.866 and z = 0. The point is computed anew
      // for each angle, so the order of the two does not matter. Subtracting from 0 gives +0 at
      // azimuth 0, where a negation would give -0.
      p.x = 0.0F - std::sin(a) * std::cos(e);
      p.y = std::cos(a) * std::cos(e);
      p.z = std::sin(e);
    }
    b->position = p;
  }

  void end(Tag t) {
    last_start_ = Tag::other;
    switch (t) {
      case Tag::gain:
        in_gain_ = false;
        break;
      case Tag::cartesian:
        in_cartesian_ = false;
        break;
      case Tag::channel_lock:
        in_channel_lock_ = false;
        break;
      case Tag::speaker_label:
        in_speaker_label_ = false;
        break;
      case Tag::jump_position:
        in_jump_position_ = false;
        break;
      case Tag::object_divergence:
        in_divergence_ = false;
        break;
      case Tag::position:
        coordinate_.reset();
        break;
      case Tag::audio_channel_format:
        if (channel_) {
          auto& f = channel_->format;
          // Taken at the end tag because a block's position and gain arrive after the block has
          // been opened.
          if (!f.blocks.empty()) {
            f.first_position = f.blocks.front().position;
            f.first_gain = f.blocks.front().gain;
          }
          // `f` refers into channel_, so the format has to be moved out before the reset. A
          // repeated ID replaces the earlier format.
          if (!channel_->id.empty())
            index_.channel_formats.insert_or_assign(std::move(channel_->id), std::move(f));
          channel_.reset();
        }
        break;
      case Tag::audio_track_format:
        // Track and stream formats share one map. If AT_1 names AS_1 and the stream has already
        // closed with AC_1, the track is stored as AC_1 at once; otherwise it keeps AS_1 until
        // finish().
        if (track_ && track_->ref) {
          const auto known = index_.format_channels.find(*track_->ref);
          std::string target =
              known != index_.format_channels.end() ? known->second : std::move(*track_->ref);
          index_.format_channels.insert_or_assign(std::move(track_->id), std::move(target));
        }
        track_.reset();
        break;
      case Tag::audio_stream_format:
        // A stream without a channel format reference leaves no entry, so tracks naming it keep
        // the stream's ID.
        if (stream_ && stream_->ref)
          index_.format_channels.insert_or_assign(std::move(stream_->id), std::move(*stream_->ref));
        stream_.reset();
        break;
      case Tag::audio_object:
        if (object_) {
          // The texts of an object are gathered unfiltered and sorted out here by prefix. A UID
          // named by two objects goes to the one that closes last.
          for (auto& t_ : object_->texts)
            if (t_.starts_with("ATU_")) index_.uid_objects.insert_or_assign(t_, object_->name);
          object_.reset();
        }
        break;
      default:
        break;
    }
  }

  // One level of resolution: a track format whose stream format closed after it now maps to
  // the stream's channel format.
  void finish() {
    // The new targets are collected before one is written. Writing during the walk could carry a
    // chain A to B to C to D further than one step, depending on the order of iteration; this way
    // A ends at C.
    std::vector<std::pair<std::string, std::string>> resolved;
    for (const auto& [key, value] : index_.format_channels) {
      const auto next = index_.format_channels.find(value);
      if (next != index_.format_channels.end()) resolved.emplace_back(key, next->second);
    }
    for (auto& [key, value] : resolved)
      index_.format_channels.insert_or_assign(std::move(key), std::move(value));
  }

  void clear_polar() {
    azimuth_.reset();
    elevation_.reset();
  }

  AdmXmlIndex index_;
  std::optional<OpenChannel> channel_;
  std::optional<OpenFormat> track_;
  std::optional<OpenFormat> stream_;
  std::optional<OpenObject> object_;
  // Holds a value while a position element with a named coordinate is open, and so doubles as the
  // flag for its text.
  std::optional<std::string> coordinate_;
  // The angles given so far for the current block.
  std::optional<float> azimuth_;
  std::optional<float> elevation_;
  Tag last_start_ = Tag::other;
  bool in_speaker_label_ = false;
  bool in_cartesian_ = false;
  bool in_gain_ = false;
  bool in_jump_position_ = false;
  bool in_channel_lock_ = false;
  bool in_divergence_ = false;
  std::string unescaped_;
};

}  // namespace

std::expected<AdmXmlIndex, Error> parse_axml(std::string_view text) {
  return Parser().run(text);
}

// Accepts "h:m:s" and the sample form: "00:01:02.5" gives 62.5 and "00:00:01.24000S48000" gives
// 1.5. Minutes and seconds are not held below 60, so "00:90:00" gives 5400; the limit applies to
// the total.
std::optional<double> parse_adm_time(std::string_view s) {
  s = text::trim(s);
  const std::size_t first = s.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = s.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto h = non_negative(s.substr(0, first));
  const auto m = non_negative(s.substr(first + 1, second - first - 1));
  if (!h || !m) return std::nullopt;
  const std::string_view rest = s.substr(second + 1);
  if (rest.empty()) return std::nullopt;
  double total = *h * 3600 + *m * 60;
  if (const std::size_t at_s = rest.find('S'); at_s != std::string_view::npos) {
    // "s.samplesSrate": whole seconds, then a fraction given in samples at a sample rate.
    const std::string_view left = rest.substr(0, at_s);
    const std::size_t dot = left.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const auto seconds = non_negative(left.substr(0, dot));
    const auto samples = non_negative(left.substr(dot + 1));
    const auto rate = text::parse_f64(rest.substr(at_s + 1));
    // The rate must be above 0 because it divides the sample count. The count may exceed the rate:
    // 96000 at 48000 adds 2 seconds.
    if (!seconds || !samples || !rate || !std::isfinite(*rate) || !(*rate > 0)) return std::nullopt;
    total += *seconds + *samples / *rate;
  } else {
    const auto seconds = non_negative(rest);
    if (!seconds) return std::nullopt;
    total += *seconds;
  }
  // The upper end is 100 hours, inclusive. A sum that overflowed to infinity fails here too.
  if (!(total >= 0 && total <= 360000)) return std::nullopt;
  return total;
}

std::string local_name(std::string_view qualified) {
  return text::decode_lossy(raw_local(qualified));
}

// Malformed attributes and values that cannot be read are passed over, so a later attribute with
// the same local name can still answer.
std::optional<std::string> attr(const xml::Event& tag, std::string_view local) {
  auto attributes = tag.attributes();
  while (auto item = attributes.next()) {
    if (!*item || raw_local((*item)->name) != local) continue;
    if (auto value = (*item)->value()) return std::move(*value);
  }
  return std::nullopt;
}

// A bound that is absent or not a number opens to the edge of the room: a zone with nothing but
// maxX="0" spans x from -1 to 0 and the full range of y and z.
Zone parse_zone(const xml::Event& tag) {
  Zone z;
  const auto bound = [&](std::string_view name, float fallback) {
    return attr_f32(tag, name).value_or(fallback);
  };
  z.min_x = bound("minX", -1);
  z.max_x = bound("maxX", 1);
  z.min_y = bound("minY", -1);
  z.max_y = bound("maxY", 1);
  z.min_z = bound("minZ", -1);
  z.max_z = bound("maxZ", 1);
  return z;
}

}  // namespace quelt::adm
