// The worst-case ADM gain of every track of a master (ITU-R BS.2076 object and block gains,
// gain interaction ranges, diffuse blocks, nested objects and programmes), and which tracks carry
// metadata that one gain figure cannot describe.
#include "strip/gain.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "strip/index.hpp"
#include "strip/riff.hpp"
#include "text/ascii.hpp"
#include "text/debug.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace quelt::strip {
namespace {

// How much a diffuse channel format may be raised by a renderer's decorrelation (about +30 dB).
constexpr double diffuse_factor = 32.0;
// Bounds of the walk from a programme through its contents and nested objects.
constexpr std::uint64_t programme_steps = 1'000'000;
// Contents start at depth 0 and each nested object reference adds 1. A reference cycle ends at
// this depth as well, since the walk keeps no list of visited elements.
constexpr std::uint64_t programme_depth = 64;
// Bound of the programme walks of one document together: a document of many programmes over a
// deep fan of nested objects must not keep the planner busy for minutes. A document that needs
// more counts every object as played unboundedly often, which only keeps tracks.
constexpr std::uint64_t document_steps = 10 * programme_steps;
// Marks an object whose plays were not counted. `gain_model_of` asks for exactly 1, so such an
// object makes its tracks complex.
constexpr std::uint64_t unbounded = std::numeric_limits<std::uint64_t>::max();

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
}

enum class GainUnit { linear, decibels };

// The event scan of `scan_gains_full`.
class GainScanner {
 public:
  std::expected<void, Error> start(const xml::Event& tag) {
    const std::string_view n = xml::local_name(tag.name);
    // Runs before this tag changes any state, so a child is charged to the object or channel
    // format that encloses it, even when the child opens an object itself.
    allow_list_check(n, parent(), object_id_, channel_format_id_, out_.complex_objects,
                     out_.complex_formats);
    if (n == "gain" || n == "gainInteractionRange") {
      // A gain range marks the object as complex in addition to raising its worst-case gain
      // through `open_gain` and `close_gain`.
      if (n == "gainInteractionRange" && object_id_) out_.complex_objects.insert(*object_id_);
      // A gain outside every block and object is not collected, so its text cannot fail the scan.
      if (in_block_or_object()) {
        if (auto opened = open_gain(tag); !opened) return opened;
      }
    } else if (n == "alternativeValueSet" || n == "audioObjectInteraction") {
      mark_interactive(n);
    } else if (n == "diffuse") {
      if (parent() == "audioBlockFormat") diffuse_text_ = std::string();
    } else if (n == "audioObject") {
      auto id = attr(tag, "audioObjectID");
      if (!id) return std::unexpected(id.error());
      // Cleared before the new ID is read, so that an object without an ID does not write into the
      // entry of an earlier one. The gain fields restart for the same reason.
      object_id_.reset();
      if (*id) object_id_ = canon(**id);
      running_gain_ = 0.0;
      own_gain_ = false;
      if (object_id_) {
        auto plain = object_attributes_plain(tag);
        if (!plain) return std::unexpected(plain.error());
        if (!*plain) out_.complex_objects.insert(*object_id_);
      }
    } else if (n == "audioBlockFormat") {
      block_has_gain_ = false;
    } else if (n == "audioChannelFormat") {
      auto id = attr(tag, "audioChannelFormatID");
      if (!id) return std::unexpected(id.error());
      channel_format_id_.reset();
      if (*id) channel_format_id_ = canon(**id);
    }
    // Pushed last, so that `parent()` still names the enclosing element while the tag is handled.
    push(n);
    return {};
  }

  // An empty element gets no `end` call, so nothing is pushed here and no text buffer is opened.
  std::expected<void, Error> empty(const xml::Event& tag) {
    const std::string_view n = xml::local_name(tag.name);
    allow_list_check(n, parent(), object_id_, channel_format_id_, out_.complex_objects,
                     out_.complex_formats);
    if (n == "alternativeValueSet" || n == "audioObjectInteraction") mark_interactive(n);
    if (n == "gainInteractionRange" && object_id_) out_.complex_objects.insert(*object_id_);
    // An empty gain has no number to read, and taking a default for it could understate the worst
    // case, so the scan fails.
    if ((n == "gain" || n == "gainInteractionRange") && in_block_or_object()) {
      return std::unexpected(Error(fmt::format("empty ADM {} element", n)));
    }
    return {};
  }

  std::expected<void, Error> end(const xml::Event& tag) {
    const std::string_view n = xml::local_name(tag.name);
    // Popped first, so that `parent()` in `close_gain` is the element around the gain and not the
    // gain itself.
    pop();
    if ((n == "gain" || n == "gainInteractionRange") && gain_text_) {
      if (auto closed = close_gain(n); !closed) return closed;
    } else if (n == "diffuse" && diffuse_text_) {
      close_diffuse();
    } else if (n == "audioObject") {
      if (object_id_) {
        // An object without a gain of its own plays at 1, so a range alone cannot lower it. A
        // range of 0.5 alone gives 1.0, a gain of 0.5 alone gives 0.5, and a gain of 0.5 with a
        // range of 2.0 gives 2.0.
        out_.object_gains[*object_id_] = own_gain_ ? running_gain_ : std::max(running_gain_, 1.0);
      }
      object_id_.reset();
    } else if (n == "audioBlockFormat") {
      // A block without a gain plays at full level. A channel format with one block at 0.5 and one
      // without a gain therefore records 1.0.
      if (channel_format_id_ && !block_has_gain_) raise_format_gain(1.0);
      block_has_gain_ = false;
    } else if (n == "audioChannelFormat") {
      channel_format_id_.reset();
    }
    return {};
  }

  void text(std::string_view unescaped) {
    // Appends because the content can arrive in several text and CDATA events; the number is read
    // only when the element closes.
    if (gain_text_) *gain_text_ += unescaped;
    if (diffuse_text_) *diffuse_text_ += unescaped;
  }
  bool collecting() const { return gain_text_ || diffuse_text_; }

  // Moves the result out, so it is called once, at the end of the document.
  GainScan take() { return std::move(out_); }

 private:
  std::optional<std::string_view> parent() const {
    if (open_.empty()) return std::nullopt;
    return open_.back();
  }
  // Counts rather than flags, so a gain at any depth below a block or an object is found.
  bool in_block_or_object() const { return open_blocks_ > 0 || open_objects_ > 0; }

  void push(std::string_view n) {
    // The stack holds views, so the text behind the names must outlive the scanner.
    open_.push_back(n);
    if (n == "audioBlockFormat") ++open_blocks_;
    if (n == "audioObject") ++open_objects_;
  }
  void pop() {
    if (open_.empty()) return;
    // The counters follow the name taken off the stack and not the one in the end tag, which keeps
    // them in step with `push`.
    if (open_.back() == "audioBlockFormat") --open_blocks_;
    if (open_.back() == "audioObject") --open_objects_;
    open_.pop_back();
  }

  void mark_interactive(std::string_view n) {
    if (!object_id_) return;
    out_.complex_objects.insert(*object_id_);
    if (n == "alternativeValueSet") out_.alternative_objects.insert(*object_id_);
  }

  std::expected<void, Error> open_gain(const xml::Event& tag) {
    auto unit = attr(tag, "gainUnit");
    if (!unit) return std::unexpected(unit.error());
    // Set anew for each gain, so decibels from an earlier element do not carry over to one without
    // a gainUnit.
    gain_unit_ = GainUnit::linear;
    if (*unit) {
      const std::string_view trimmed = text::trim(**unit);
      const std::string lower = text::ascii_lower(trimmed);
      if (lower == "db") {
        gain_unit_ = GainUnit::decibels;
      } else if (lower != "linear") {
        return std::unexpected(
            Error(fmt::format("unknown ADM gainUnit {}", text::debug_quote(trimmed))));
      }
    }
    gain_text_ = std::string();
    return {};
  }

  std::expected<void, Error> close_gain(std::string_view n) {
    const std::string written = std::move(*gain_text_);
    // A moved-from optional still holds a value, so it is reset explicitly; otherwise `text` would
    // go on collecting.
    gain_text_.reset();
    const std::string_view trimmed = text::trim(written);
    const auto value = text::parse_f64(trimmed);
    if (!value) {
      return std::unexpected(
          Error(fmt::format("unreadable ADM gain {}", text::debug_quote(trimmed))));
    }
    // 6 dB becomes 10^(6/20), about 1.995, and -6 dB about 0.501. A linear value is used as
    // written.
    const double g = gain_unit_ == GainUnit::decibels ? std::pow(10.0, *value / 20.0) : *value;
    // Rejects negative factors and decibel values so large that the power overflows to infinity.
    if (!std::isfinite(g) || g < 0) {
      return std::unexpected(
          Error(fmt::format("unusable ADM gain {}", text::debug_quote(trimmed))));
    }
    // A gain within a block counts for the channel format, even when an object is open too. Only a
    // direct `gain` child sets `block_has_gain_` or `own_gain_`; a range raises the maximum but
    // does not replace the default of 1.
    if (open_blocks_ > 0) {
      if (n == "gain" && parent() == "audioBlockFormat") block_has_gain_ = true;
      if (channel_format_id_) raise_format_gain(g);
    } else if (object_id_) {
      running_gain_ = std::max(running_gain_, g);
      if (n == "gain" && parent() == "audioObject") own_gain_ = true;
    }
    return {};
  }

  void close_diffuse() {
    const std::string written = std::move(*diffuse_text_);
    diffuse_text_.reset();
    if (!channel_format_id_) return;
    const auto value = text::parse_f64(text::trim(written));
    // A value above 0 and up to 1, such as 0.3, marks the format as diffuse, and 0 has no effect.
    // One that cannot be read or lies outside 0 to 1, such as 1.5, makes the format complex
    // instead of failing the scan.
    if (!value || !std::isfinite(*value) || *value < 0 || *value > 1) {
      out_.complex_formats.insert(*channel_format_id_);
    } else if (*value > 0) {
      out_.diffuse_formats.insert(*channel_format_id_);
    }
  }

  void raise_format_gain(double g) {
    // The caller must have checked that `channel_format_id_` is set. An entry starts at 0.0, so a
    // format with only silent blocks records 0, while a format without an entry is later read as
    // 1.
    auto [at, added] = out_.format_gains.try_emplace(*channel_format_id_, 0.0);
    at->second = std::max(at->second, g);
  }

  GainScan out_;
  std::vector<std::string_view> open_;  // local names of the open elements
  std::size_t open_blocks_ = 0;
  std::size_t open_objects_ = 0;
  // Empty outside an object and inside one without an ID; in both cases nothing is recorded per
  // object.
  std::optional<std::string> object_id_;
  double running_gain_ = 0.0;
  bool own_gain_ = false;
  std::optional<std::string> channel_format_id_;
  bool block_has_gain_ = false;
  std::optional<std::string> gain_text_;
  GainUnit gain_unit_ = GainUnit::linear;
  std::optional<std::string> diffuse_text_;
};

using ParentMap = std::unordered_map<std::string, std::vector<std::string>>;
using ChainGains = std::unordered_map<std::string, double>;

// The chain gain of one object: the largest chain gain of its parents (at least 1), times its own
// gain. Parents are walked with an explicit stack, so a deep nesting cannot exhaust the call stack;
// an object met again while its own chain is open closes a cycle.
std::expected<double, Error> eff(const std::string& id, const ParentMap& parents,
                                 const std::unordered_map<std::string, double>& object_gains,
                                 ChainGains& cache) {
  if (const auto cached = cache.find(id); cached != cache.end()) return cached->second;
  // One object whose parents are still being worked through: `next_parent` is where to resume in
  // its list. `upstream` begins at 1, so quieter parents do not lower the result.
  struct Frame {
    std::string id;
    std::size_t next_parent = 0;
    double upstream = 1.0;
  };
  static const std::vector<std::string> no_parents;
  const auto parents_of = [&](const std::string& of) -> const std::vector<std::string>& {
    const auto found = parents.find(of);
    return found == parents.end() ? no_parents : found->second;
  };
  const auto raise = [](Frame& frame, double g) {
    // An infinite upstream gain times an own gain of 0 gives NaN, which must not take part in the
    // maximum.
    if (!std::isnan(g)) frame.upstream = std::max(frame.upstream, g);
  };

  std::vector<Frame> stack{Frame{.id = id}};
  std::unordered_set<std::string> visiting{id};
  double result = 1.0;
  while (!stack.empty()) {
    Frame& top = stack.back();
    const auto& list = parents_of(top.id);
    if (top.next_parent < list.size()) {
      const std::string& parent = list[top.next_parent];
      if (const auto cached = cache.find(parent); cached != cache.end()) {
        raise(top, cached->second);
        ++top.next_parent;
        continue;
      }
      // Only objects on the open chain count. A parent shared by two branches is found in the
      // cache the second time and is no cycle.
      if (visiting.contains(parent)) {
        return std::unexpected(
            Error(fmt::format("audioObject reference cycle through {}", parent)));
      }
      visiting.insert(parent);
      // Pushing may move the frames, so `top` must not be used after this line; the loop starts
      // over and fetches it again. `parent` points into the parent map and is unaffected.
      stack.push_back(Frame{.id = parent});
      continue;
    }
    const auto own = object_gains.find(top.id);
    // With parents at 0.5 and 2.0 the upstream gain is 2.0, and an own gain of 0.5 gives 1.0. An
    // object without a recorded gain passes its upstream gain on unchanged.
    result = own != object_gains.end() ? top.upstream * own->second : top.upstream;
    cache[top.id] = result;
    visiting.erase(top.id);
    stack.pop_back();
    if (!stack.empty()) {
      // The child's frame is gone, so the top is now the object that asked for it. It takes the
      // result and moves on to its next parent.
      raise(stack.back(), result);
      ++stack.back().next_parent;
    }
  }
  return result;
}

// How often each object is played by the programme that plays it most: the walk from each
// programme's contents through the nested object references, counted per object position.
std::vector<std::uint64_t> programme_multiplicity(const std::vector<Element>& elements,
                                                  const IdIndex& ids) {
  std::vector<std::uint64_t> multiplicity(elements.size(), 0);
  // Shared by all programmes of the document. Once it is used up, each later programme that lists
  // contents is treated as unbounded too.
  std::uint64_t budget = document_steps;
  for (const Element& programme : elements) {
    if (programme.tag != "audioProgramme") continue;
    struct Step {
      const std::string* target;
      std::uint64_t depth;
    };
    std::vector<Step> stack;
    for (const AxmlRef& ref : programme.refs) {
      if (ref.name == "audioContentIDRef") stack.push_back({&ref.id, 0});
    }
    // Counted afresh for each programme, because the result is the largest count within one
    // programme and not the sum over all of them.
    std::unordered_map<std::size_t, std::uint64_t> counts;
    bool is_unbounded = false;
    std::uint64_t taken = 0;
    while (!stack.empty()) {
      if (taken == programme_steps || budget == 0) {
        is_unbounded = true;
        break;
      }
      const Step step = stack.back();
      stack.pop_back();
      ++taken;
      --budget;
      if (step.depth > programme_depth) {
        is_unbounded = true;
        break;
      }
      const auto found = ids.find(*step.target);
      if (found == ids.end()) continue;
      const Element& element = elements[found->second];
      // There is no visited set on purpose: each path to an object is one more play. An object
      // listed by two contents of the programme counts 2.
      if (element.tag == "audioObject") ++counts[found->second];
      for (const AxmlRef& ref : element.refs) {
        if (ref.name == "audioObjectIDRef") stack.push_back({&ref.id, step.depth + 1});
      }
    }
    if (is_unbounded) {
      // The walk stopped early, so its counts are too low. Every object is marked, even those the
      // walk did not reach, because it cannot be told which ones it would have met.
      for (std::size_t at = 0; at < elements.size(); ++at) {
        if (elements[at].tag == "audioObject") counts[at] = unbounded;
      }
    }
    // Takes the maximum per position; an object that no programme reaches keeps 0.
    for (const auto& [at, count] : counts)
      multiplicity[at] = std::max(multiplicity[at], count);
  }
  return multiplicity;
}

}  // namespace

void allow_list_check(std::string_view child, std::optional<std::string_view> parent,
                      const std::optional<std::string>& object_id,
                      const std::optional<std::string>& channel_format_id,
                      std::unordered_set<std::string>& complex_objects,
                      std::unordered_set<std::string>& complex_formats) {
  // An absent parent equals no name, so the root element passes both branches. Anything not on the
  // list counts as complex, unknown names included. An object holding an audioObjectIDRef is thus
  // complex, as that name is not listed.
  if (parent == "audioBlockFormat") {
    if (!is_one_of(child, {"gain", "width", "depth", "height", "diffuse", "position", "cartesian",
                           "jumpPosition"}) &&
        channel_format_id) {
      complex_formats.insert(*channel_format_id);
    }
  } else if (parent == "audioObject") {
    if (!is_one_of(child, {"gain", "mute", "headLocked", "audioTrackUIDRef", "audioObjectLabel",
                           "audioPackFormatIDRef"}) &&
        object_id) {
      complex_objects.insert(*object_id);
    }
  }
}

std::expected<bool, Error> object_attributes_plain(const xml::Event& tag) {
  auto attributes = tag.attributes();
  // Stops at the first attribute that is not plain, so those after it are not read. Attributes
  // that cannot be parsed are an error and not a "no".
  while (auto item = attributes.next()) {
    if (!*item) return std::unexpected(Error(item->error().text()));
    const std::string_view local = xml::local_name((*item)->name);
    if (is_one_of(local, {"audioObjectID", "audioObjectName", "start", "duration", "dialogue",
                          "importance", "disableDucking"})) {
      continue;
    }
    // `interact` is plain only when it is switched off, as "false" in any case or as "0"; every
    // other value lets the gain change at playback.
    if (local != "interact") return false;
    auto value = (*item)->value();
    if (!value) return std::unexpected(Error(value.error().text()));
    const std::string off = text::ascii_lower(text::trim(*value));
    if (off != "false" && off != "0") return false;
  }
  return true;
}

std::expected<GainScan, Error> scan_gains_full(std::string_view axml) {
  // A leading byte-order mark reads as text outside every element, which changes nothing.
  xml::Reader reader(axml);
  GainScanner scanner;
  std::string unescaped;
  for (;;) {
    auto event = reader.next();
    if (!event) {
      return std::unexpected(Error(fmt::format("axml parse error: {}", event.error().text())));
    }
    // Starts out as success for each event, so kinds without a handler pass the check below the
    // switch.
    std::expected<void, Error> done;
    switch (event->kind) {
      case xml::EventKind::eof:
        return scanner.take();
      case xml::EventKind::start:
        done = scanner.start(*event);
        break;
      case xml::EventKind::empty:
        done = scanner.empty(*event);
        break;
      case xml::EventKind::end:
        done = scanner.end(*event);
        break;
      case xml::EventKind::text:
        // Text without "&" unescapes to itself; only text that is kept needs the copy.
        if (scanner.collecting() || event->content.find('&') != std::string_view::npos) {
          // Text with an ampersand is unescaped even when no gain or diffuse value is open, so a
          // bad reference fails the scan wherever it stands.
          if (auto ok = xml::unescape(event->content, event->content_offset, unescaped); !ok) {
            return std::unexpected(Error(ok.error().text()));
          }
          scanner.text(unescaped);
        }
        break;
      case xml::EventKind::cdata:
        // CDATA is not unescaped, so its encoding is checked here before the bytes are used.
        if (!text::validate_utf8(event->content)) {
          return std::unexpected(Error("non UTF-8 CDATA in axml"));
        }
        scanner.text(event->content);
        break;
      default:
        break;  // comments, declarations, processing instructions, document types
    }
    if (!done) return std::unexpected(done.error());
  }
}

namespace detail {

std::expected<GainModel, Error> gain_model_of(const AdmMetadata& metadata, const AxmlScan& scan,
                                              const GainScan& gains) {
  const std::vector<Element>& elements = scan.elements;
  const IdIndex ids = index_ids(elements);

  // Turns the references round: the key is the nested object and the value lists the objects that
  // refer to it, which is the direction `eff` walks.
  ParentMap parents;
  std::unordered_set<std::string> sub_objects;
  // The objects that play each canonical UID, each once, in document order.
  std::unordered_map<std::string, std::vector<std::size_t>> players;
  for (std::size_t at = 0; at < elements.size(); ++at) {
    const Element& element = elements[at];
    if (element.tag != "audioObject") continue;
    for (const AxmlRef& ref : element.refs) {
      if (ref.name == "audioObjectIDRef") {
        parents[ref.id].push_back(element.id);
        sub_objects.insert(ref.id);
      } else if (ref.name == "audioTrackUIDRef") {
        auto& list = players[ref.id];
        // An object's references are read in one go, so looking at the last entry is enough to
        // keep an object from being listed twice for a UID.
        if (list.empty() || list.back() != at) list.push_back(at);
      }
    }
  }

  ChainGains chain;
  // Works out all objects and not only those that play tracks, so a reference cycle anywhere fails
  // the model. The shared cache means each object is computed once.
  for (const Element& element : elements) {
    if (element.tag != "audioObject") continue;
    if (auto g = eff(element.id, parents, gains.object_gains, chain); !g) {
      return std::unexpected(g.error());
    }
  }
  const std::vector<std::uint64_t> multiplicity = programme_multiplicity(elements, ids);
  // Holds for the whole document: a single MATRIX element, or the word "coefficient" anywhere in
  // the text, makes every track complex.
  const bool matrix_like =
      std::ranges::any_of(elements, [](const Element& e) { return e.kind == "MATRIX"; }) ||
      text::find_ignoring_ascii_case(metadata.axml, "coefficient") != std::string::npos;
  std::unordered_map<std::uint32_t, std::size_t> entries_per_track;
  for (const ChnaEntry& entry : metadata.chna)
    ++entries_per_track[entry.track_index];

  GainModel model;
  static const std::vector<std::size_t> nobody;
  for (const ChnaEntry& entry : metadata.chna) {
    const std::uint32_t t = entry.track_index;
    const std::string uid = canon(entry.uid);

    std::vector<std::size_t> format_roots;
    for (const std::string& ref : {canon(entry.track_ref), canon(entry.pack_ref)}) {
      if (const auto found = ids.find(ref); found != ids.end())
        format_roots.push_back(found->second);
    }
    const Positions r1 = reach(elements, ids, format_roots, {});

    // Kept empty until a channel format is found, so that a format at 0.5 stays 0.5 instead of
    // being lifted to 1. With no channel format at all the factor becomes 1 below.
    std::optional<double> block_factor;
    for (const std::size_t at : r1) {
      const Element& format = elements[at];
      if (format.tag != "audioChannelFormat") continue;
      const auto gain = gains.format_gains.find(format.id);
      double candidate = gain != gains.format_gains.end() ? gain->second : 1.0;
      if (gains.diffuse_formats.contains(format.id)) {
        // A diffuse format with a block gain of 0.5 counts as 16.
        candidate *= diffuse_factor;
        model.diffuse.insert(t);
      }
      if (!block_factor || candidate > *block_factor) block_factor = candidate;
    }

    const auto found_players = players.find(uid);
    const std::vector<std::size_t>& objects =
        found_players != players.end() ? found_players->second : nobody;
    // Starts at 1, so objects can raise the worst case of a track but not lower it: a chain gain
    // of 0.5 leaves the factor at 1.
    double object_factor = 1.0;
    for (const std::size_t at : objects) {
      const auto g = chain.find(elements[at].id);
      object_factor = g == chain.end() ? std::numeric_limits<double>::infinity()
                                       : std::max(object_factor, g->second);
    }
    auto [gain, added] = model.gains.try_emplace(t, 0.0);
    // A track with several `chna` entries keeps the largest result. A block factor of 16 and an
    // object factor of 2 give 32.
    gain->second = std::max(gain->second, block_factor.value_or(1.0) * object_factor);

    const Positions r2 = reach(elements, ids, objects, {});
    std::size_t formats = 0;
    bool formats_plain = true;
    // A format in both sets is counted twice, which does no harm: only whether there is one at all
    // matters below.
    for (const Positions* reached : {&r1, &r2}) {
      for (const std::size_t at : *reached) {
        const Element& format = elements[at];
        if (format.tag != "audioPackFormat" && format.tag != "audioChannelFormat") continue;
        ++formats;
        if (format.kind != "OBJECTS" || gains.complex_formats.contains(format.id)) {
          formats_plain = false;
        }
      }
    }
    // A track is plain only if one `chna` entry, one object and one play describe it and nothing
    // it reaches is complex. The size test must come before `objects.front()`, which needs a
    // non-empty list. A multiplicity of 0, an object no programme plays, is not plain either.
    const bool plain = entries_per_track[t] == 1 && objects.size() == 1 &&
                       multiplicity[objects.front()] == 1 && formats > 0 && formats_plain &&
                       !matrix_like && !sub_objects.contains(elements[objects.front()].id) &&
                       !gains.complex_objects.contains(elements[objects.front()].id);
    // One entry that is not plain marks the whole track, and later entries cannot clear it.
    if (!plain) model.complex.insert(t);
  }
  return model;
}

}  // namespace detail

std::expected<GainModel, Error> track_gain_model(const std::filesystem::path& path,
                                                 const wav::WavInfo& info) {
  auto metadata = detail::read_adm_metadata(path, info);
  if (!metadata) return std::unexpected(metadata.error());
  // Both scans read the same text; `gain_model_of` then joins their results by element ID.
  auto scan = scan_axml(metadata->axml);
  if (!scan) return std::unexpected(scan.error());
  auto gains = scan_gains_full(metadata->axml);
  if (!gains) return std::unexpected(gains.error());
  return detail::gain_model_of(*metadata, *scan, *gains);
}

}  // namespace quelt::strip
