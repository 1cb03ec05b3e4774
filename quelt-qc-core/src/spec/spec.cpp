/*
 * Holds the delivery specs as constant tables and answers lookups on them. A Spec carries the
 * common limits itself and points to a separate rule set for labels, IAMF, film or Netflix where
 * it needs one; which of these pointers is set also decides its group. catalogue() fixes the list
 * and its order, and by_id() and list_specs() walk it, so a Spec that is left out of it cannot be
 * found through them. list_specs() copies the texts into SpecInfo records, which write_json()
 * turns into JSON. The tables are immutable and live for the whole run, so pointers to them stay
 * valid.
 */
#include "spec/spec.hpp"

#include <array>
#include <limits>

namespace quelt::spec {
namespace {

// Used as -inf for the low end of a window when a platform states only a maximum: -40 LKFS lies
// inside -inf to -18, and so does any quieter finite value.
constexpr double inf = std::numeric_limits<double>::infinity();
// Shared by the music, film and IAMF rules that take 48 kHz alone. Adding a rate here would widen
// all of them at once.
constexpr std::uint32_t rates_48k[] = {48000};
// For specs that also take 96 kHz. Conditions such as "natively created at 96 kHz" are not
// expressed by the list; they stand in the notes.
constexpr std::uint32_t rates_48k_96k[] = {48000, 96000};

// The NTSC-related picture rates shown as 23.976 and 29.97, as 24/1.001 and 30/1.001 give them
// (the second lies one unit in the last place above the nearest double to 30000/1001).
constexpr double ntsc_film = 23.976023976023978;
constexpr double ntsc_video = 29.970029970029973;
// Neighbours lie as close as 0.024 fps (24 against 23.976), so a comparison with this list needs a
// tolerance well below that to tell them apart.
constexpr double all_picture_rates[] = {ntsc_film, 24, 25, ntsc_video, 30};
// IAB is not delivered at 29.97.
constexpr double iab_picture_rates[] = {ntsc_film, 24, 25, 30};

// From here on the masks, names and notes are fixed texts that the catalogue, reports and
// manifests show as they stand, references included ("see README 'Advisory' note" belongs to
// the published note): they are not typos to fix or references to update.
constexpr LabelRules umg_label_rules{
    .max_name_chars = 120,
    .mask =
        "UMG §3.2 single-track mask: ArtistName_Title_AtmosMix_MixerInitials_StudioLocation.wav; "
        "album mask: ArtistName_TrackNumber_Title_AtmosMix_MixerInitials_StudioLocation.wav "
        "(re-mix append _v2).",
    .no_leading_underscore = true};
// Sets no name length and does not rule out a leading underscore, unlike the UMG rules above.
constexpr LabelRules sony_label_rules{
    .mask =
        "Sony §5.2.2 root folder mask: Artist_ProductName_ProductNumber_Atmos (CamelCase replaces "
        "spaces); §5.2.3.1.1 ADM BWF name: TrackNo_TrackTitle_ADMBWF.wav.",
    .no_leading_underscore = false};

// Profile numbers as IAMF counts them: 0 is Simple, 1 is Base, 2 is Base-Enhanced.
constexpr std::uint8_t simple_or_base[] = {0, 1};
constexpr std::uint8_t all_profiles[] = {0, 1, 2};
// Listed apart from the allowed profiles, so that the YouTube rules can warn about it with a note
// of its own.
constexpr std::uint8_t base_enhanced[] = {2};
// Four-character codec ids whose spelling and case matter: "ipcm" is LPCM and "fLaC" is FLAC.
constexpr std::string_view youtube_codecs[] = {"Opus", "ipcm", "fLaC"};
// The YouTube list plus "mp4a", which stands for AAC-LC.
constexpr std::string_view iamf_codecs[] = {"Opus", "mp4a", "ipcm", "fLaC"};

// Profile 2 stands in warn_profiles and not in allowed_profiles; keep the two lists apart, or one
// profile would be both accepted and warned about. The *_text fields repeat the lists in words and
// are not derived from them, so a change to a list needs a change to its text.
constexpr IamfRules eclipsa_youtube_iamf_rules{
    .allowed_profiles = simple_or_base,
    .warn_profiles = base_enhanced,
    .profiles_text = "Simple or Base",
    .warn_profile_note =
        "valid IAMF v1.1, but YouTube has not published Base-Enhanced support (user reports say "
        "YouTube decodes Simple and Base only); re-export as Base if it does not play",
    .codecs = youtube_codecs,
    .codecs_text = "Opus, LPCM or FLAC (as the Eclipsa plugin exports)",
    .sample_rates = rates_48k,
    .container_note =
        "YouTube takes Eclipsa Audio in an MP4: export with \"Mux video\" in the Eclipsa plugin "
        "(or mux the .iamf into MP4) before uploading",
    .min_bit_depth = 0,
    .mp4_required = true};
// The format on its own, without a platform: profile 2 is allowed outright here, and there is no
// warning list, sample rate list or container note. Neither is an MP4 asked for, so these rules
// also fit a bare .iamf file.
constexpr IamfRules iamf_format_iamf_rules{
    .allowed_profiles = all_profiles,
    .profiles_text = "Simple, Base or Base-Enhanced (IAMF v1.x)",
    .codecs = iamf_codecs,
    .codecs_text = "Opus, AAC-LC, LPCM or FLAC",
    .min_bit_depth = 0,
    .mp4_required = false};

// The window holds the full-programme rule, while the dialogue range exists only as text. The two
// differ at the upper end: -7 LKFS lies inside -31 to -5 but above the -10 that the text gives for
// dialogue, so a value inside the window says nothing about the dialogue rule.
constexpr FilmRules apple_film_rules{
    .programme_window = LoudnessWindow{.low = -31, .high = -5},
    .frame_rates = all_picture_rates,
    .dialogue_rule =
        "dialogue -31 to -10 LKFS (ideally -30 to -18), BS.1770 + Dialogue Intelligence or another "
        "speech gate, on a 5.1 render",
    .programme_rule =
        "-31 to -5 LKFS full programme (Apple's rule when dialogue is not the anchor, < 10 %)",
    .frame_rate_advisory = true,
    .requires_24_bit = true};
// No programme window and no peak limit are set, because the text says the platform's loudness
// numbers are not public. This is the one film rule set here that asks for RF64.
constexpr FilmRules prime_video_film_rules{
    .frame_rates = all_picture_rates,
    .dialogue_rule = "not public (Prime Video's loudness spec sits behind the Video Central login)",
    .programme_rule = "",
    .frame_rate_advisory = true,
    .rf64_required = true,
    .requires_24_bit = true};
// Carries no loudness numbers, since the text leaves them to the platform. frame_rate_advisory is
// left unset, unlike in the Apple, Prime Video, Paramount and Disney rules.
constexpr FilmRules dolby_home_film_rules{
    .frame_rates = all_picture_rates,
    .dialogue_rule = "set by the platform (Netflix, Apple, Prime Video ...); Dolby sets none",
    .programme_rule = "",
    .requires_24_bit = true};
// The window is -24 with 2 either way, so -26 to -22. Missing it is not the last word: by the
// text, a dialogue-gated value in the same range satisfies the rule too, which is why
// programme_decides is not set. The frame rates are the IAB list, without 29.97, and the bed limit
// of 10 is a maximum kept here, not in the Spec.
constexpr FilmRules hbo_max_film_rules{
    .programme_window = LoudnessWindow{.low = -26, .high = -22},
    .true_peak_max_dbtp = -2,
    .loudness_range_max_lu = 20,
    .frame_rates = iab_picture_rates,
    .dialogue_rule =
        "-24 LKFS ±2 dialog-gated, OR -24 ±2 overall (either one satisfies WBD); BS.1770-3/-4",
    .programme_rule =
        "-24 LKFS ±2 overall (meets WBD on its own; otherwise dialog-gated -24 ±2 must)",
    .container_note =
        "WBD takes Dolby Atmos only as IAB in an IMF package (SMPTE ST 2067-201:2019 IAB Level 0 "
        "Plug-in), not as ADM BWF. QC checks the ADM master the IAB is made from; convert it to "
        "IAB for delivery.",
    .max_bed_channels = 10,
    .requires_24_bit = true};
// Has the same window as the HBO Max rules, -26 to -22, but sets programme_decides: the target is
// the full programme, and no dialogue-gated value can stand in for it.
constexpr FilmRules paramount_film_rules{
    .programme_window = LoudnessWindow{.low = -26, .high = -22},
    .true_peak_max_dbtp = -0.1,
    .frame_rates = all_picture_rates,
    .dialogue_rule =
        "not dialogue-gated: Paramount targets the full programme (-24 LKFS ±2 on the 5.1 "
        "re-render)",
    .programme_rule = "-24.0 LKFS ±2.0 LU on the 5.1 re-render (BS.1770-3/-4)",
    .frame_rate_advisory = true,
    .programme_decides = true,
    .requires_24_bit = true};
// Has no window, because the one loudness figure, -27 with 2 either way, is speech-gated and kept
// as text. requires_24_bit is left unset, in line with the Spec's note that format values are not
// checked.
constexpr FilmRules disney_film_rules{.true_peak_max_dbtp = -2,
                                      .frame_rates = all_picture_rates,
                                      .dialogue_rule =
                                          "-27 LKFS ±2 speech-gated (ATSC A/85), per RTW's Disney "
                                          "Home Entertainment preset (Disney's spec is not public)",
                                      .programme_rule = "",
                                      .frame_rate_advisory = true};

// The guide states a maximum and no minimum, so the window is open below. The 118 objects and the
// 10-channel bed add up to 128 channels. Of the limits here the bed is the one marked advisory;
// true_peak_warn_only is a separate flag and does not make the peak limit advisory.
constexpr Spec apple_music{
    .integrated_window = LoudnessWindow{.low = -inf, .high = -18},
    .timecode_fps = 24,
    .id = "apple-music",
    .name = "Apple Spatial Audio",
    .sample_rates = rates_48k_96k,
    .note =
        "Apple Video and Audio Asset Guide 5.3.19 (2026-09-08), Immersive Audio Source Profile "
        "(corrected 2026-11-04 against the live guide; earlier notes said Apple published no "
        "numbers, which is no longer true): BWF ADM; 24-bit LPCM at 48 kHz or 96 kHz (96 kHz is "
        "output at 48 kHz); all tracks of a project at the same frame rate (24 fps per the Dolby "
        "Atmos Music master spec); conformed and synced to the stereo reference; integrated "
        "loudness must not exceed -18 LKFS and true peak must not exceed -1 dBTP (both BS.1770-4); "
        "no full-frequency content in the LFE. Gapless albums: one ADM BWF per track, each "
        "boundary within 0.5 s of the stereo (24,000 samples at 48 kHz). No Atmos made from "
        "mono/stereo by upmix or stem separation. Object limit 118 is the Dolby Atmos Music master "
        "MUST.",
    .max_objects = 118,
    .true_peak_max_dbtp = -1,
    .loudness_tolerance_lu = 0,
    .bit_depth = 24,
    .bed_channels = 10,
    .bed_advisory = true,
    .true_peak_warn_only = true,
    .binaural_rule_stated = true};

// The window is the framework's figure of about -18 with 2 either way, so -20 to -16. The spread
// is already in the window, which is why the tolerance stays 0. The advisory flags mirror the
// note: the values are inferred, and they should be cleared only together with that wording.
constexpr Spec amazon_music_hd{
    .integrated_window = LoudnessWindow{.low = -20, .high = -16},
    .timecode_fps = 24,
    .id = "amazon-music-hd",
    .name = "Amazon Music HD (Atmos)",
    .sample_rates = rates_48k,
    .note =
        "DERIVED, not platform-sourced — docs/platform-specs/ contains no Amazon delivery "
        "document. Values are inferred from the Dolby Atmos Music framework (48 kHz / 24-bit, ≤118 "
        "objects, ≤ -1 dBTP, ≈ -18 LUFS) and are marked Advisory for that reason. Promote to "
        "Confirmed only once an Amazon spec document is in the repo. Timecode frame rate 24 fps "
        "inherits the Dolby Atmos Music MUST (v2022.07 p.2); Advisory here only because Amazon's "
        "own docs do not restate it.",
    .max_objects = 118,
    .true_peak_max_dbtp = -1,
    .loudness_tolerance_lu = 0,
    .bit_depth = 24,
    .bed_channels = 10,
    .sample_rate_advisory = true,
    .bit_depth_advisory = true,
    .bed_advisory = true,
    .object_count_advisory = true,
    .true_peak_warn_only = true,
    .true_peak_advisory = true,
    .timecode_advisory = true,
    .binaural_rule_stated = true};

// Same limits and flags as amazon_music_hd, since both rest on the same framework; id, name and
// note are what differ. A change to a framework value has to be made in both.
constexpr Spec tidal{
    .integrated_window = LoudnessWindow{.low = -20, .high = -16},
    .timecode_fps = 24,
    .id = "tidal",
    .name = "TIDAL (Atmos)",
    .sample_rates = rates_48k,
    .note =
        "DERIVED, not platform-sourced — docs/platform-specs/ contains no TIDAL delivery document. "
        "Values are inferred from the Dolby Atmos Music framework (48 kHz / 24-bit, ≤118 objects, "
        "≤ -1 dBTP, ≈ -18 LUFS integrated) and are marked Advisory for that reason. Promote to "
        "Confirmed only once a TIDAL spec document is in the repo. Timecode frame rate 24 fps "
        "inherits the Dolby Atmos Music MUST (v2022.07 p.2); Advisory here only because TIDAL's "
        "own docs do not restate it.",
    .max_objects = 118,
    .true_peak_max_dbtp = -1,
    .loudness_tolerance_lu = 0,
    .bit_depth = 24,
    .bed_channels = 10,
    .sample_rate_advisory = true,
    .bit_depth_advisory = true,
    .bed_advisory = true,
    .object_count_advisory = true,
    .true_peak_warn_only = true,
    .true_peak_advisory = true,
    .timecode_advisory = true,
    .binaural_rule_stated = true};

// Unlike the specs with a bare maximum, this window has a real lower end. It comes from a SHOULD
// in the note, while the upper end of -18 is the stated maximum. The condition on 96 kHz is kept
// in the note, as the rate list cannot express it.
constexpr Spec umg_atmos{
    .integrated_window = LoudnessWindow{.low = -31, .high = -18},
    .timecode_fps = 24,
    .id = "umg-atmos",
    .name = "UMG Delivery (Atmos)",
    .sample_rates = rates_48k_96k,
    .note =
        "UMG v1.0.2 (2024-06-24): 48 kHz / 24-bit ADM BWF; 96 kHz accepted only when natively "
        "created in 96 kHz. Max channels 128, ≤118 objects, ≤ -1 dBTP, Max Integrated Loudness "
        "-18.0 LKFS. LFE SHALL be band-limited between 100 and 150 Hz. FFOA Prohibited. Binaural "
        "Metadata Required (Not all 'Off'). 5.1 Downmix Mode = Direct Render. The -31 LKFS lower "
        "bound (SHOULD NOT fall below) is measured on a 5.1 downmix via BT.1770-4; QUELT QC "
        "currently measures 7.1.4 so baseline mismatch is deferred to ticket 0030. Timecode frame "
        "rate 24 fps: Dolby Atmos Music MUST (v2022.07 p.2).",
    .max_objects = 118,
    .true_peak_max_dbtp = -1,
    .loudness_tolerance_lu = 0,
    .label_rules = &umg_label_rules,
    .bit_depth = 24,
    .bed_channels = 10,
    .bed_advisory = true,
    .true_peak_warn_only = true,
    .binaural_rule_stated = true};

// The upper end of the window is the target itself, so the room lies only below it: -20 to -18.
// The file size limit is decimal, 2,000,000,000 bytes, which is less than 2 GiB (2,147,483,648).
// No other spec here sets a file size or an LFE limit above 400 Hz.
constexpr Spec sony_music{
    .integrated_window = LoudnessWindow{.low = -20, .high = -18},
    .timecode_fps = 24,
    .lfe_above_400hz_max_dbfs = -60,
    .max_file_bytes = 2000000000,
    .id = "sony-music",
    .name = "Sony Music (Atmos)",
    .sample_rates = rates_48k_96k,
    .note =
        "Sony Music §5.2 Atmos Submission Guidelines: one ADM BWF per track (no silent objects), "
        "target loudness -18 LKFS, peak ≤ -1 dBTP (24-bit per Dolby Atmos Music master spec MUST; "
        "Sony §5.2 does not state ADM BWF bit depth itself). Height channel content required for "
        "Atmos eligibility. Discrete stem sources required (no upmix / source separation). 50 ms "
        "stereo phase alignment tolerance. If source stems are above 48 kHz, mix is completed at "
        "96 kHz and DAMF package exported. LFE must have 'cutoff and slope that only allows "
        "through sub-bass musical content' (Sony does not specify Hz; see README 'Advisory' note). "
        "Sony-specific clauses (height eligibility, 50 ms stereo alignment, stem source, DAMF, "
        "file naming) are covered by dedicated checks 0026-0031; this entry carries only the "
        "framework fields present in Spec. Timecode frame rate 24 fps: Dolby Atmos Music MUST "
        "(v2022.07 p.2).",
    .max_objects = 118,
    .true_peak_max_dbtp = -1,
    .loudness_tolerance_lu = 0,
    .label_rules = &sony_label_rules,
    .bit_depth = 24,
    .bed_channels = 10,
    .bed_advisory = true,
    .true_peak_warn_only = true,
    .binaural_rule_stated = true};

// The one spec here with a loudness tolerance other than zero. The window keeps the stated maximum
// of -18 and the 0.1 stays apart from it, so the ceiling with the tolerance added is -17.9 LKFS.
// Do not fold it into the window as well, or it would count twice.
constexpr Spec warner_music{
    .integrated_window = LoudnessWindow{.low = -inf, .high = -18},
    .timecode_fps = 24,
    .id = "warner-music",
    .name = "Warner Music (Atmos)",
    .sample_rates = rates_48k_96k,
    .note =
        "Warner Music (2026-10): ADM BWF only (nothing else in the delivery), 24-bit, 48 kHz (96 "
        "kHz if natively created at that rate), maximum integrated loudness -18 LKFS (BS.1770-4, "
        "±0.1 LKFS), true peak ≤ -1.0 dBTP, ≤128 channels / ≤118 objects, binaural metadata "
        "required (not all Off), duration within 50 ms of the stereo deliverable, 24 fps. No "
        "stereo-in-Atmos or upmix, no source separation: build from the original multitracks or "
        "stems. Warner follows the Dolby Atmos Music master spec without the UMG / Sony additions.",
    .max_objects = 118,
    .true_peak_max_dbtp = -1,
    .loudness_tolerance_lu = 0.1,
    .bit_depth = 24,
    .bed_channels = 10,
    .bed_advisory = true,
    .true_peak_warn_only = true,
    .binaural_rule_stated = true};

// The zeros for objects, true peak, bit depth and bed are not delivery limits; in particular, 0
// dBTP is no published ceiling, as the note says there is none. What applies to an IAMF file is in
// iamf_rules, the sample rate included, and that pointer also puts the spec into the "eclipsa"
// group.
constexpr Spec eclipsa_youtube{
    .id = "eclipsa-youtube",
    .name = "Eclipsa Audio (YouTube)",
    .note =
        "Eclipsa Audio = AOMedia IAMF. YouTube: MP4, 48 kHz, Opus or LPCM (FLAC from the Eclipsa "
        "plugin also accepted), Simple or Base profile, 128 kbps per channel recommended for Opus. "
        "Every sub-mix must carry Stereo loudness (IAMF rule). YouTube publishes no loudness or "
        "true-peak target for Eclipsa; QC shows the loudness the encoder declared without judging "
        "it against one.",
    .max_objects = 0,
    .true_peak_max_dbtp = 0,
    .loudness_tolerance_lu = 0,
    .iamf_rules = &eclipsa_youtube_iamf_rules,
    .bit_depth = 0,
    .bed_channels = 0,
    .true_peak_warn_only = true,
    .binaural_rule_stated = true};

// Differs from eclipsa_youtube in its texts and in the rule set it points to. As neither this Spec
// nor its rules name a sample rate, no rate is stated for the format alone.
constexpr Spec iamf_format{
    .id = "iamf-format",
    .name = "Eclipsa Audio / IAMF (format only)",
    .note =
        "AOMedia IAMF v1.1 bitstream rules only: profile limits (Simple 1 element / 16 ch, Base 2 "
        "/ 18 ch, Base-Enhanced 28 / 28 ch), one codec config, codec value ranges, Stereo loudness "
        "in every sub-mix. No platform delivery rules.",
    .max_objects = 0,
    .true_peak_max_dbtp = 0,
    .loudness_tolerance_lu = 0,
    .iamf_rules = &iamf_format_iamf_rules,
    .bit_depth = 0,
    .bed_channels = 0,
    .true_peak_warn_only = true,
    .binaural_rule_stated = true};

// Netflix Branded deliveries: every value but the mix, the true-peak limit and the
// loudness-target flag lives in the spec, which the catalogue shows as it is.
constexpr NetflixDelivery netflix_film_atmos_delivery{.loudness_targets = true,
                                                      .mix = NetflixMix::atmos};
// The -2 dBTP limit is held here and again in the matching Spec, so a change has to be made in
// both places. The same goes for the other deliveries below that set a limit.
constexpr NetflixDelivery netflix_branded_original_51_delivery{
    .true_peak_max_dbtp = -2, .loudness_targets = true, .mix = NetflixMix::surround_51};
constexpr NetflixDelivery netflix_branded_original_20_delivery{
    .true_peak_max_dbtp = -2, .loudness_targets = true, .mix = NetflixMix::stereo_20};
// The one delivery with an Atmos mix that has a peak limit. The original-language and M&E Atmos
// deliveries leave the field at its default.
constexpr NetflixDelivery netflix_branded_dub_atmos_delivery{
    .true_peak_max_dbtp = -2, .loudness_targets = true, .mix = NetflixMix::atmos};
constexpr NetflixDelivery netflix_branded_dub_51_delivery{
    .true_peak_max_dbtp = -2, .loudness_targets = true, .mix = NetflixMix::surround_51};
constexpr NetflixDelivery netflix_branded_dub_20_delivery{
    .true_peak_max_dbtp = -2, .loudness_targets = true, .mix = NetflixMix::stereo_20};
// The three M&E and streaming kinds below turn loudness_targets off. This one also leaves out the
// peak limit, so the 0 in its Spec has no counterpart here.
constexpr NetflixDelivery netflix_branded_me_atmos_delivery{.loudness_targets = false,
                                                            .mix = NetflixMix::atmos};
constexpr NetflixDelivery netflix_branded_me_51_delivery{
    .true_peak_max_dbtp = -2, .loudness_targets = false, .mix = NetflixMix::surround_51};
// A streaming re-render keeps the -2 dBTP limit although it has no loudness targets; the two
// settings are independent.
constexpr NetflixDelivery netflix_branded_stream_51_delivery{
    .true_peak_max_dbtp = -2, .loudness_targets = false, .mix = NetflixMix::surround_51};
constexpr NetflixDelivery netflix_branded_stream_20_delivery{
    .true_peak_max_dbtp = -2, .loudness_targets = false, .mix = NetflixMix::stereo_20};
// Sets 0 dBTP explicitly, whereas the Atmos deliveries without a limit leave the field out. Their
// Specs show 0 in both cases, so the difference can be seen only here.
constexpr NetflixDelivery netflix_branded_theatrical_delivery{
    .true_peak_max_dbtp = 0, .loudness_targets = false, .mix = NetflixMix::theatrical};

// No loudness window is set, as the loudness targets are switched on through the delivery. The
// count of 128 is not split into bed and objects: bed_channels is 0, and both limits are advisory.
// Since the delivery's mix is atmos, netflix_accepts_pcm() gives false.
constexpr Spec netflix_film_atmos{
    .id = "netflix-film-atmos",
    .name = "Netflix Branded: Original Atmos",
    .sample_rates = rates_48k,
    .note =
        "BWAV ADM to picture finishing. 5.1/2.0 streaming re-renders are "
        "optional. Leader and sync pop are preferred, but may be omitted.",
    .max_objects = 128,
    .true_peak_max_dbtp = 0,
    .loudness_tolerance_lu = 0,
    .netflix_delivery = &netflix_film_atmos_delivery,
    .bit_depth = 24,
    .bed_channels = 0,
    .bed_advisory = true,
    .object_count_advisory = true,
    .true_peak_warn_only = true,
    .true_peak_advisory = true,
    .timecode_advisory = true,
    .bit_depth_exact = true};

// The delivery's mix is surround_51, so netflix_accepts_pcm() gives true. The object and bed
// fields hold the same values as in the Atmos entry and say nothing about the 5.1 mix.
constexpr Spec netflix_branded_original_51{
    .id = "netflix-branded-original-51",
    .name = "Netflix Branded: Original 5.1",
    .sample_rates = rates_48k,
    .note =
        "Check that the 5.1 dialogue, music and effects stems sum to the mix. "
        "Confirm channel order, discrete packaging and 79 or 82 dB SPL monitoring.",
    .max_objects = 128,
    .true_peak_max_dbtp = -2,
    .loudness_tolerance_lu = 0,
    .netflix_delivery = &netflix_branded_original_51_delivery,
    .bit_depth = 24,
    .bed_channels = 0,
    .bed_advisory = true,
    .object_count_advisory = true,
    .true_peak_warn_only = true,
    .true_peak_advisory = true,
    .timecode_advisory = true,
    .bit_depth_exact = true};

// Same limits as the original 5.1; what sets it apart for the code is the delivery, whose mix is
// stereo_20. Mono compatibility and fold-down are left to the listener by the note and have no
// field here.
constexpr Spec netflix_branded_original_20{
    .id = "netflix-branded-original-20",
    .name = "Netflix Branded: Original 2.0",
    .sample_rates = rates_48k,
    .note =
        "Use Lo/Ro (preferred) or Lt/Rt. Check mono compatibility and listen "
        "for fold-down artifacts. Confirm discrete packaging. If the only "
        "source is mono, deliver the same signal on both channels.",
    .max_objects = 128,
    .true_peak_max_dbtp = -2,
    .loudness_tolerance_lu = 0,
    .netflix_delivery = &netflix_branded_original_20_delivery,
    .bit_depth = 24,
    .bed_channels = 0,
    .bed_advisory = true,
    .object_count_advisory = true,
    .true_peak_warn_only = true,
    .true_peak_advisory = true,
    .timecode_advisory = true,
    .bit_depth_exact = true};

// Shares the 24-bit rule with the original Atmos entry but has a peak limit of -2 dBTP in place of
// 0. Leader and sync pop must go here, while the original may keep them.
constexpr Spec netflix_branded_dub_atmos{
    .id = "netflix-branded-dub-atmos",
    .name = "Netflix Branded: Dubbed / AD Atmos",
    .sample_rates = rates_48k,
    .note =
        "Match the final IMF picture exactly in one long-play file. Remove "
        "leader and sync pop, leave FFOA at default, and verify native Atmos "
        "5.1/2.0 re-renders against loudness and peak requirements.",
    .max_objects = 128,
    .true_peak_max_dbtp = -2,
    .loudness_tolerance_lu = 0,
    .netflix_delivery = &netflix_branded_dub_atmos_delivery,
    .bit_depth = 24,
    .bed_channels = 0,
    .bed_advisory = true,
    .object_count_advisory = true,
    .true_peak_warn_only = true,
    .true_peak_advisory = true,
    .timecode_advisory = true,
    .bit_depth_exact = true};

// Asks for 16 bits and leaves bit_depth_exact unset, where the original 5.1 asks for 24 and sets
// it. The two fields belong together: setting the flag here would tie the delivery to 16 bits.
constexpr Spec netflix_branded_dub_51{
    .id = "netflix-branded-dub-51",
    .name = "Netflix Branded: Dubbed / AD 5.1",
    .sample_rates = rates_48k,
    .note =
        "Verify the dubbed dialogue stem plus M&E recreates the 5.1 mix. Match "
        "final picture without added leader. Interleaved secondary WAV is allowed.",
    .max_objects = 128,
    .true_peak_max_dbtp = -2,
    .loudness_tolerance_lu = 0,
    .netflix_delivery = &netflix_branded_dub_51_delivery,
    .bit_depth = 16,
    .bed_channels = 0,
    .bed_advisory = true,
    .object_count_advisory = true,
    .true_peak_warn_only = true,
    .true_peak_advisory = true,
    .timecode_advisory = true};

// Same limits as the dubbed 5.1, the 16 bits without bit_depth_exact included. Only the texts and
// the delivery's mix differ.
constexpr Spec netflix_branded_dub_20{
    .id = "netflix-branded-dub-20",
    .name = "Netflix Branded: Dubbed / AD 2.0",
    .sample_rates = rates_48k,
    .note =
        "Use a separate Lo/Ro (preferred) or Lt/Rt mix. Check mono "
        "compatibility and listen for fold-down artifacts. Match final "
        "picture without added leader. Interleaved secondary WAV is allowed.",
    .max_objects = 128,
    .true_peak_max_dbtp = -2,
    .loudness_tolerance_lu = 0,
    .netflix_delivery = &netflix_branded_dub_20_delivery,
    .bit_depth = 16,
    .bed_channels = 0,
    .bed_advisory = true,
    .object_count_advisory = true,
    .true_peak_warn_only = true,
    .true_peak_advisory = true,
    .timecode_advisory = true};

// Has the same limits as the original Atmos entry, but its delivery turns the loudness targets
// off. An Atmos mix, so netflix_accepts_pcm() gives false.
constexpr Spec netflix_branded_me_atmos{
    .id = "netflix-branded-me-atmos",
    .name = "Netflix Branded: M&E Atmos",
    .sample_rates = rates_48k,
    .note =
        "Match beds and objects to the Atmos printmaster. Dialogue elements "
        "may contain production effects without discernible language. Include "
        "the 5.1 M&E re-render and Options when applicable. Leader and sync "
        "pop are preferred, but may be omitted. The Pro Tools session "
        "alternative requires separate review.",
    .max_objects = 128,
    .true_peak_max_dbtp = 0,
    .loudness_tolerance_lu = 0,
    .netflix_delivery = &netflix_branded_me_atmos_delivery,
    .bit_depth = 24,
    .bed_channels = 0,
    .bed_advisory = true,
    .object_count_advisory = true,
    .true_peak_warn_only = true,
    .true_peak_advisory = true,
    .timecode_advisory = true,
    .bit_depth_exact = true};

// Back to 24 bits with bit_depth_exact, unlike the dubbed 5.1. The peak limit of -2 dBTP applies
// even though no loudness target does.
constexpr Spec netflix_branded_me_51{
    .id = "netflix-branded-me-51",
    .name = "Netflix Branded: M&E 5.1",
    .sample_rates = rates_48k,
    .note =
        "Render from Atmos M&E when applicable. Listen for intelligible "
        "dialogue and confirm all original non-dialogue sounds, "
        "ambience, Foley and levels are preserved. Include Options when "
        "needed. M&E Review can help locate suspect passages.",
    .max_objects = 128,
    .true_peak_max_dbtp = -2,
    .loudness_tolerance_lu = 0,
    .netflix_delivery = &netflix_branded_me_51_delivery,
    .bit_depth = 24,
    .bed_channels = 0,
    .bed_advisory = true,
    .object_count_advisory = true,
    .true_peak_warn_only = true,
    .true_peak_advisory = true,
    .timecode_advisory = true,
    .bit_depth_exact = true};

// Numerically equal to the M&E 5.1 entry, and its delivery has equal values as well. They stay
// separate because id, name and note tell the user which file is meant.
constexpr Spec netflix_branded_stream_51{
    .id = "netflix-branded-stream-51",
    .name = "Netflix Branded: Original Atmos streaming re-render 5.1",
    .sample_rates = rates_48k,
    .note =
        "Optional separate streaming re-render of the original-language Atmos. "
        "Verify timing and confirm the render is from the intended printmaster.",
    .max_objects = 128,
    .true_peak_max_dbtp = -2,
    .loudness_tolerance_lu = 0,
    .netflix_delivery = &netflix_branded_stream_51_delivery,
    .bit_depth = 24,
    .bed_channels = 0,
    .bed_advisory = true,
    .object_count_advisory = true,
    .true_peak_warn_only = true,
    .true_peak_advisory = true,
    .timecode_advisory = true,
    .bit_depth_exact = true};

// The stereo counterpart of the entry above: same limits, with stereo_20 as the delivery's mix.
constexpr Spec netflix_branded_stream_20{
    .id = "netflix-branded-stream-20",
    .name = "Netflix Branded: Original Atmos streaming re-render 2.0",
    .sample_rates = rates_48k,
    .note =
        "Optional separate streaming re-render of the original-language "
        "Atmos. Verify timing, mono compatibility and fold-down artifacts.",
    .max_objects = 128,
    .true_peak_max_dbtp = -2,
    .loudness_tolerance_lu = 0,
    .netflix_delivery = &netflix_branded_stream_20_delivery,
    .bit_depth = 24,
    .bed_channels = 0,
    .bed_advisory = true,
    .object_count_advisory = true,
    .true_peak_warn_only = true,
    .true_peak_advisory = true,
    .timecode_advisory = true,
    .bit_depth_exact = true};

// No loudness target applies, which the delivery expresses with loudness_targets = false. The
// theatrical mix is not atmos, so netflix_accepts_pcm() gives true.
constexpr Spec netflix_branded_theatrical{
    .id = "netflix-branded-theatrical",
    .name = "Netflix Branded: Theatrical",
    .sample_rates = rates_48k,
    .note =
        "Confirm 85 dB SPL monitoring, theatrical D/M/E stems and "
        "delivery by reels. A separate complete near-field package is "
        "required for a theatrical mix. No LKFS target applies.",
    .max_objects = 128,
    .true_peak_max_dbtp = 0,
    .loudness_tolerance_lu = 0,
    .netflix_delivery = &netflix_branded_theatrical_delivery,
    .bit_depth = 24,
    .bed_channels = 0,
    .bed_advisory = true,
    .object_count_advisory = true,
    .true_peak_warn_only = true,
    .true_peak_advisory = true,
    .timecode_advisory = true,
    .bit_depth_exact = true};

// integrated_window is left unset because film loudness is judged by film_rules. The 0 dBTP is
// marked advisory, as the note says the film profile has no ceiling. bed_channels is 0 with an
// advisory flag, since any track may be bed or object.
constexpr Spec apple_film_atmos{
    .id = "apple-film-atmos",
    .name = "Apple TV (Film Atmos)",
    .sample_rates = rates_48k,
    .note =
        "Apple Video and Audio Asset Guide, Dolby Atmos Audio Source Profile (film): BWF ADM, "
        "24-bit LPCM at 48 kHz, ≤128 tracks (any track may be bed or object), mixed for home in at "
        "least a 7.1.4 room. Dialogue loudness -31 to -10 LKFS (ideally -30 to -18), BS.1770 + "
        "Dialogue Intelligence or another speech gate, on a 5.1 render; non-dialogue content -31 "
        "to -5 LKFS full programme. No true-peak ceiling in the film profile. Long-play conformed "
        "to final picture, leader and sync pop removed; downmix and compression metadata authored "
        "in dbmd. Apple TV+ Originals use a separate, non-public spec.",
    .max_objects = 118,
    .true_peak_max_dbtp = 0,
    .loudness_tolerance_lu = 0,
    .film_rules = &apple_film_rules,
    .bit_depth = 24,
    .bed_channels = 0,
    .bed_advisory = true,
    .object_count_advisory = true,
    .true_peak_warn_only = true,
    .true_peak_advisory = true,
    .timecode_advisory = true,
    .binaural_rule_stated = true};

// The limit of 118 objects follows from the track layout: tracks 11 to 128 are 118 tracks after a
// 10-channel bed. object_count_advisory is therefore left unset, unlike in the Apple film entry.
// The peak value is advisory, because the real target is not public.
constexpr Spec prime_video_atmos{
    .id = "prime-video-atmos",
    .name = "Prime Video (Film/TV Atmos)",
    .sample_rates = rates_48k,
    .note =
        "Prime Video (Dolby delivery page): BWF ADM in RF64 (.wav), DOLBY-ATMOS-ADMBWF codec, "
        "24-bit LPCM at 48 kHz, 128 tracks (beds 1-10, objects 11-128). ADM frame rate must match "
        "the video; every Atmos source of a title must share bed configuration and frame rate. "
        "Non-original-language Atmos needs a matching 5.1 source. Loudness and true-peak targets "
        "are in the login-only audio spec and are not checked here. A test delivery is required "
        "first.",
    .max_objects = 118,
    .true_peak_max_dbtp = 0,
    .loudness_tolerance_lu = 0,
    .film_rules = &prime_video_film_rules,
    .bit_depth = 24,
    .bed_channels = 10,
    .bed_advisory = true,
    .true_peak_warn_only = true,
    .true_peak_advisory = true,
    .timecode_advisory = true,
    .binaural_rule_stated = true};

// Takes 48 kHz alone because, by the note, a 96 kHz master cannot be exported as ADM BWF.
// timecode_advisory is left unset, which matches the rule set's firm list of frame rates. Peak
// stays advisory, as that limit belongs to the platform.
constexpr Spec dolby_atmos_home{
    .id = "dolby-atmos-home",
    .name = "Dolby Atmos Home (Film/TV)",
    .sample_rates = rates_48k,
    .note =
        "Dolby Atmos home master from the Dolby Atmos Renderer (Renderer Guide v3.0): ADM BWF at "
        "48 kHz (96 kHz masters cannot be exported as ADM BWF), 24-bit, default 7.1.2 bed on "
        "channels 1-10, ≤118 objects, ≤128 channels, timecode 23.976 / 24 / 25 / 29.97 (DF or NDF) "
        "/ 30 fps. Loudness and peak targets belong to the platform; pick its spec for those.",
    .max_objects = 118,
    .true_peak_max_dbtp = 0,
    .loudness_tolerance_lu = 0,
    .film_rules = &dolby_home_film_rules,
    .bit_depth = 24,
    .bed_channels = 10,
    .bed_advisory = true,
    .true_peak_warn_only = true,
    .true_peak_advisory = true,
    .binaural_rule_stated = true};

// The peak limit is a published one, so true_peak_advisory is not set; the same -2 also stands in
// hbo_max_film_rules and must change with it. bed_channels is 0 because the limit of 10 bed
// channels is a maximum held in the film rules.
constexpr Spec hbo_max_atmos{
    .id = "hbo-max-atmos",
    .name = "HBO Max / WBD (Film/TV Atmos)",
    .sample_rates = rates_48k,
    .note =
        "Warner Bros. Discovery (HBO Max), HDR ingest spec v1.9 (2026-02-06): Dolby Atmos as IAB "
        "in IMF only (SMPTE ST 2067-201:2019 Level 0), 24-bit / 48 kHz, ≤128 tracks, ≤118 objects, "
        "≤10 bed channels, no IAB at 29.97. Loudness -24 LKFS ±2 dialog-gated OR overall "
        "(BS.1770-3/-4), true peak ≤ -2 dBTP, loudness range ≤ 20. Mixed in at least a 7.1.4 room; "
        "beds and objects separated by Dialog, Narration, Music and Effects; long-play to final "
        "IMF picture, leader and sync pop removed.",
    .max_objects = 118,
    .true_peak_max_dbtp = -2,
    .loudness_tolerance_lu = 0,
    .film_rules = &hbo_max_film_rules,
    .bit_depth = 24,
    .bed_channels = 0,
    .true_peak_warn_only = true,
    .binaural_rule_stated = true};

// The ceiling of -0.1 dBTP is stated by the platform, so it is not advisory, while bed, object
// count and timecode are. Keep it equal to the value in paramount_film_rules.
constexpr Spec paramount_plus_atmos{
    .id = "paramount-plus-atmos",
    .name = "Paramount+ (Film/TV Atmos)",
    .sample_rates = rates_48k,
    .note =
        "Paramount Onboarding Portal (Audio Requirements, 2026-10): Dolby Atmos ADM BWF, 24-bit, "
        "48 kHz; target loudness -24.0 LKFS ±2.0 LU (BS.1770-3/-4) on the 5.1 re-render; true peak "
        "≤ -0.1 dBTP. Mixed in at least a 7.1.4 room; beds and objects separated by Dialogue, "
        "Narration, Music and Effects; matches the video seamlessly, leader and sync pop removed, "
        "FFOA optional. LFE only under 120 Hz (full audio in LFE fails QC). Separate 5.1 and 2.0 "
        "required. The same page also cites the IAB Level 0 standard; the Atmos table asks for ADM "
        "BWF.",
    .max_objects = 118,
    .true_peak_max_dbtp = -0.1,
    .loudness_tolerance_lu = 0,
    .film_rules = &paramount_film_rules,
    .bit_depth = 24,
    .bed_channels = 0,
    .bed_advisory = true,
    .object_count_advisory = true,
    .true_peak_warn_only = true,
    .timecode_advisory = true,
    .binaural_rule_stated = true};

// No sample rates are listed and bit_depth is 0, because no public source states them. The
// advisory flags are set throughout for the same reason: the numbers come from a meter preset, not
// from a delivery spec.
constexpr Spec disney_plus_atmos{
    .id = "disney-plus-atmos",
    .name = "Disney+ (reference values)",
    .note =
        "REFERENCE VALUES, NOT DISNEY'S SPEC: Disney's delivery spec site (specs.example.com) is "
        "not public. Loudness -27 LKFS ±2 speech-gated and true peak ≤ -2 dBTP come from RTW's "
        "meter preset 'Disney Home Entertainment - Online Streaming' (2024-10-24). Format, sample "
        "rate and bit depth are not checked because no public Disney source states them. Ask your "
        "Disney delivery contact for the current spec.",
    .max_objects = 118,
    .true_peak_max_dbtp = -2,
    .loudness_tolerance_lu = 0,
    .film_rules = &disney_film_rules,
    .bit_depth = 0,
    .bed_channels = 0,
    .sample_rate_advisory = true,
    .bit_depth_advisory = true,
    .bed_advisory = true,
    .object_count_advisory = true,
    .true_peak_warn_only = true,
    .true_peak_advisory = true,
    .timecode_advisory = true,
    .binaural_rule_stated = true};

// Leaves out 96 kHz, unlike the Apple Music spec it feeds, so a 96 kHz master that fits Apple's
// list does not fit this one. The duration has to match the stereo file, for which it shares
// same_duration_ms with fuga_atmos.
constexpr Spec distrokid_atmos{
    .integrated_window = LoudnessWindow{.low = -inf, .high = -18},
    .timecode_fps = 24,
    .stereo_duration_tolerance_ms = same_duration_ms,
    .id = "distrokid-atmos",
    .name = "DistroKid (Atmos)",
    .sample_rates = rates_48k,
    .note =
        "DistroKid (2026-08): BWF ADM, 24fps timecode, 24-bit LPCM at 48 kHz (no 96 kHz), "
        "conformed and synced to the stereo master, same duration as the stereo file, loudness ≤ "
        "-18 LKFS (BS.1770-4), true peak ≤ -1 dBTP. Goes to Apple Music, TIDAL and Amazon Music. A "
        "failed upload is not delivered. Atmos cannot be added after release.",
    .max_objects = 118,
    .true_peak_max_dbtp = -1,
    .loudness_tolerance_lu = 0,
    .bit_depth = 24,
    .bed_channels = 0,
    .bed_advisory = true,
    .true_peak_warn_only = true,
    .bit_depth_exact = true,
    .adm_bwf_only = true};

// Unlike DistroKid, it allows a stated difference from the stereo master: 50 ms, which is 2400
// samples at 48 kHz.
constexpr Spec tunecore_atmos{
    .integrated_window = LoudnessWindow{.low = -inf, .high = -18},
    .timecode_fps = 24,
    .stereo_duration_tolerance_ms = 50,
    .id = "tunecore-atmos",
    .name = "TuneCore (Atmos, Apple Music)",
    .sample_rates = rates_48k,
    .note =
        "TuneCore (2024-06, Apple Music only): BWF ADM, 24-bit LPCM at 48 kHz, all tracks of a "
        "project at the same frame rate, duration within 50 ms of the stereo master, loudness ≤ "
        "-18 LKFS, true peak ≤ -1 dBTP. No Atmos generated automatically or algorithmically from a "
        "stereo master.",
    .max_objects = 118,
    .true_peak_max_dbtp = -1,
    .loudness_tolerance_lu = 0,
    .bit_depth = 24,
    .bed_channels = 0,
    .bed_advisory = true,
    .true_peak_warn_only = true,
    .bit_depth_exact = true,
    .adm_bwf_only = true};

// No loudness window, because the distributor publishes none. The -1 dBTP is borrowed from the
// Dolby Atmos Music master and so marked advisory. This is the one spec here with a minimum
// channel count.
constexpr Spec fuga_atmos{
    .timecode_fps = 24,
    .stereo_duration_tolerance_ms = same_duration_ms,
    .id = "fuga-atmos",
    .name = "FUGA (Atmos)",
    .sample_rates = rates_48k,
    .note =
        "FUGA (2025-11): ADM BWF, 24-bit / 48 kHz, minimum 8 and maximum 128 channels, no more "
        "than 118 objects, duration must match the stereo master exactly. FUGA publishes no "
        "loudness or true-peak value; the true-peak row uses the Dolby Atmos Music master's -1 "
        "dBTP as advisory.",
    .max_objects = 118,
    .true_peak_max_dbtp = -1,
    .loudness_tolerance_lu = 0,
    .min_channels = 8,
    .bit_depth = 24,
    .bed_channels = 0,
    .bed_advisory = true,
    .true_peak_warn_only = true,
    .true_peak_advisory = true,
    .timecode_advisory = true,
    .bit_depth_exact = true,
    .adm_bwf_only = true};

// The 1000 samples in the note are half a frame: 48000 / 24 = 2000 samples per frame, halved. That
// rule for gapless albums, like the one against automatic upmixes, is text for the reader and has
// no field here.
constexpr Spec pdunity_atmos{
    .integrated_window = LoudnessWindow{.low = -inf, .high = -18},
    .timecode_fps = 24,
    .id = "pdunity-atmos",
    .name = "PDUNITY 杜比全景声",
    .sample_rates = rates_48k,
    .note =
        "PDUNITY 杜比全景声音频分发指南：BWF ADM，48 kHz / 24 位 LPCM，所有曲目 24 "
        "fps，与立体声无损音频一致且同步，响度不得超过 -18 LKFS、真实峰值不得 超过 -1 dBTP（ITU-R "
        "BS.1770-4）；无缝专辑差异不得超过半帧（48 kHz 下 1000 "
        "次采样）、不得有额外空白；不收由立体声或母带自动／算法转换的全景声。 "
        "不要在后台直接上传，改用网盘并联系支持团队。",
    .max_objects = 118,
    .true_peak_max_dbtp = -1,
    .loudness_tolerance_lu = 0,
    .bit_depth = 24,
    .bed_channels = 0,
    .bed_advisory = true,
    .true_peak_warn_only = true,
    .bit_depth_exact = true,
    .adm_bwf_only = true};

// Same limits and flags as pdunity_atmos, with its own id, name and note. Each can change its
// rules independently, so a correction to one should be checked against the other's note before it
// is copied.
constexpr Spec tme_atmos{
    .integrated_window = LoudnessWindow{.low = -inf, .high = -18},
    .timecode_fps = 24,
    .id = "tme-atmos",
    .name = "腾讯音乐 TME 杜比全景声（QQ／酷狗／酷我）",
    .sample_rates = rates_48k,
    .note =
        "腾讯音乐人《杜比全景声母版文件规范》（docs.example.com，需 QQ 登录，2022-10-15 版）： BWF "
        "ADM 交付，所有曲目时间码 24fps；48kHz 24 位 LPCM；与立体声音频一致且同步； "
        "响度目标值不得超过 -18 LKFS、真实峰值不得超过 -1 dBTP（ITU-R BS.1770-4）；无缝专辑 "
        "每首一个 BWF ADM，衔接处差异不得超过半帧（48kHz 下 1000 次采样），结尾不得有额外空白； "
        "不接受由立体声缩混或母带自动转换、或以算法生成的杜比全景声。母版文件在立体声上架后 "
        "以网盘链接寄给腾讯音乐人邮箱，3 个工作日内审核发布。",
    .max_objects = 118,
    .true_peak_max_dbtp = -1,
    .loudness_tolerance_lu = 0,
    .bit_depth = 24,
    .bed_channels = 0,
    .bed_advisory = true,
    .true_peak_warn_only = true,
    .bit_depth_exact = true,
    .adm_bwf_only = true};

}  // namespace

// The order of the entries is the order in which list_specs() returns them. The array is static,
// so the span stays valid after the call.
std::span<const Spec* const> catalogue() {
  // The size is written out and must grow with each new entry. Too many entries do not compile,
  // but too few would leave null pointers at the end, which by_id() and list_specs() dereference
  // without a test.
  static constexpr std::array<const Spec*, 30> entries = {&apple_music,
                                                          &amazon_music_hd,
                                                          &tidal,
                                                          &umg_atmos,
                                                          &sony_music,
                                                          &warner_music,
                                                          &eclipsa_youtube,
                                                          &iamf_format,
                                                          &netflix_film_atmos,
                                                          &netflix_branded_original_51,
                                                          &netflix_branded_original_20,
                                                          &netflix_branded_dub_atmos,
                                                          &netflix_branded_dub_51,
                                                          &netflix_branded_dub_20,
                                                          &netflix_branded_me_atmos,
                                                          &netflix_branded_me_51,
                                                          &netflix_branded_stream_51,
                                                          &netflix_branded_stream_20,
                                                          &netflix_branded_theatrical,
                                                          &apple_film_atmos,
                                                          &prime_video_atmos,
                                                          &dolby_atmos_home,
                                                          &hbo_max_atmos,
                                                          &paramount_plus_atmos,
                                                          &disney_plus_atmos,
                                                          &distrokid_atmos,
                                                          &tunecore_atmos,
                                                          &fuga_atmos,
                                                          &pdunity_atmos,
                                                          &tme_atmos};
  return entries;
}

// Compares ids exactly, case included, and returns the first match, so a duplicate id would hide
// the later entry. An unknown id gives null, which the caller has to test for.
const Spec* by_id(std::string_view id) {
  for (const Spec* s : catalogue()) {
    if (s->id == id) return s;
  }
  return nullptr;
}

// Derived from the rule pointers, so a new spec gets its group without a field to fill in. IAMF is
// asked first and would win if a spec had both kinds of rules. A spec with none of the three
// pointers counts as music, and label_rules plays no part.
std::string_view Spec::group() const {
  if (iamf_rules != nullptr) return "eclipsa";
  if (film_rules != nullptr || netflix_delivery != nullptr) return "film";
  return "music";
}

// An empty result means the spec is not a Netflix delivery, which is different from false, the
// answer for an Atmos mix. The 5.1, 2.0 and theatrical mixes give true.
std::optional<bool> Spec::netflix_accepts_pcm() const {
  if (netflix_delivery == nullptr) return std::nullopt;
  return netflix_delivery->mix != NetflixMix::atmos;
}

// Flattens the catalogue into records that own their strings, with group and PCM answer already
// worked out, so a reader needs no access to the rule sets behind a Spec.
std::vector<SpecInfo> list_specs() {
  std::vector<SpecInfo> infos;
  infos.reserve(catalogue().size());
  for (const Spec* s : catalogue()) {
    infos.push_back(SpecInfo{.id = std::string(s->id),
                             .name = std::string(s->name),
                             .note = std::string(s->note),
                             .group = std::string(s->group()),
                             .netflix_accepts_pcm = s->netflix_accepts_pcm()});
  }
  return infos;
}

void write_json(json::Writer& w, const SpecInfo& info) {
  w.begin_object();
  w.field("id", info.id);
  w.field("name", info.name);
  w.field("note", info.note);
  w.field("group", info.group);
  // The key is left out, not written as null, for specs outside Netflix; a reader must not take
  // its absence for false.
  if (info.netflix_accepts_pcm) w.field("netflix_accepts_pcm", *info.netflix_accepts_pcm);
  w.end_object();
}

// Writes the records in the order given; an empty list becomes an empty array.
void write_json(json::Writer& w, const std::vector<SpecInfo>& infos) {
  w.begin_array();
  for (const auto& info : infos)
    write_json(w, info);
  w.end_array();
}

}  // namespace quelt::spec
