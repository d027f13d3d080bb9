// Prints lines printed by another hand whose reading has a reject or a mistake.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "E13BDrawing/E13BDrawing.h"
#include "ImageAssist.h"
#include "KVXRecog/Synth.h"
#include "Revavu/Engine.h"
#include "TemplateCheck.h"
#include "third_hand_input.h"

using namespace revavu;
// The other hand's variation at `over`, with the parts named in the environment switched off
// (NONOISE, NOSKEW, NOSPACING, NOEDGES, NOVOIDS, NOSPOTS) to see which one a failure comes from.
static kvxrecog::outside::other::Variation Variation(double over) {
  auto v = kvxrecog::outside::Measuring(over);
  if (std::getenv("NONE")) v = kvxrecog::outside::other::Variation::None();
  if (std::getenv("NONOISE")) v.waveform_noise = false;
  if (std::getenv("NOSKEW")) v.skew = false;
  if (std::getenv("NOSPACING")) v.spacing = false;
  if (std::getenv("NOEDGES")) v.edge_offset = v.irregular_edges = false;
  if (std::getenv("NOVOIDS")) v.voids = false;
  if (std::getenv("NOSPOTS")) v.spots = false;
  if (std::getenv("NOSIGNAL")) v.signal_level = false;
  return v;
}
namespace synth = kvxrecog::synth;
// The strong local extremes of a profile off the named character's slots (as the slot check sees
// them).
static void PrintStrays(const ScaledProfile& p, char label) {
  const e13b::SlotRule* rule = e13b::RuleOf(label);
  const auto at = [&](int i) { return p.points[static_cast<std::size_t>(i)]; };
  const int n = static_cast<int>(p.points.size());
  std::int32_t strongest = 0;
  for (int i = 0; i < n; ++i) strongest = std::max(strongest, std::abs(at(i)));
  int first = kvxrecog::e13b::kScaledLead;
  while (first < n && at(first) * 10 < strongest) ++first;
  while (first + 1 < n && at(first + 1) >= at(first)) ++first;
  const double ppc = 52.0 * 512 / kScale;
  std::printf("   strays of %c (first %d, strongest %d):", label, first, strongest);
  for (int i = first + 1; i < std::min(n - 1, first + 100); ++i) {
    const std::int32_t v = at(i);
    if (std::int64_t{std::abs(v)} * 1000 < 150 * std::int64_t{strongest}) continue;
    const bool peak = v > 0 ? v >= at(i - 1) && v > at(i + 1) : v <= at(i - 1) && v < at(i + 1);
    if (!peak) continue;
    std::int32_t drop = std::abs(v);
    for (const int step : {-1, 1}) {
      std::int32_t low = std::abs(v);
      for (int j = i + step; j >= 0 && j < n && (v > 0 ? at(j) : -at(j)) <= std::abs(v); j += step)
        low = std::min(low, v > 0 ? at(j) : -at(j));
      drop = std::min(drop, std::abs(v) - low);
    }
    if (drop * 1000 < 60 * strongest) continue;
    const double col = (i - first) / ppc;
    bool allowed = v > 0 && std::abs(col) * ppc <= 3;
    for (const int a : rule->allowed)
      if (a != 0 && (a > 0) == (v > 0) &&
          std::abs(i - (first + std::abs(a) * ppc)) <= 3 + std::abs(a) / 2 + 2)
        allowed = true;
    std::printf(" %s%+.2f:%d", allowed ? "" : "!", col, v * 1000 / strongest);
  }
  std::printf("\n");
}

int main(int argc, char** argv) {
  const int hand = argc > 1 ? std::atoi(argv[1]) : 0;
  const int lines = argc > 2 ? std::atoi(argv[2]) : 100;
  const double over = argc > 3 ? std::atof(argv[3]) : 1.0;
  const bool withImage = argc > 4 && std::atoi(argv[4]) != 0;
  const std::int32_t speed = std::getenv("SPEED") ? std::atoi(std::getenv("SPEED")) : 2713;
  // PRINTSPEED: the transport's own speed setting, when the reader is told another (SPEED).
  const std::int32_t printSpeed =
      std::getenv("PRINTSPEED") ? std::atoi(std::getenv("PRINTSPEED")) : speed;
  std::map<std::string, int> pairs;
  // The benchmark's own scoring (characters matched to the printed ones by position): a character
  // read half a pitch away from any printed one counts as added, and the one left as dropped.
  synth::Score total;
  auto result = std::make_unique<Result>();
  const int from = std::getenv("FROM") ? std::atoi(std::getenv("FROM")) : 0;
  for (int i = from; i < from + lines; ++i) {
    // BLOCK=0E60 (hex) reads another block than the development one.
    const std::uint32_t block =
        std::getenv("BLOCK")
            ? static_cast<std::uint32_t>(std::strtoul(std::getenv("BLOCK"), nullptr, 16)) << 16
            : 0x0E4F0000u;
    const std::uint32_t seed = block + static_cast<std::uint32_t>(i);
    std::mt19937 rng(seed);
    auto d = kvxrecog::outside::PrintForDiagnosis(synth::RandomE13BLine(rng), hand, seed,
                                                  synth::RateOfSpeedSetting(printSpeed), Variation(over),
                                                  true, withImage);
    // OWN=1 (high noise), 2 (measuring print), 3 (a worn head: twice the high noise): the project's
    // own drawing instead, in outline `hand`, to see what the reader marks there.
    if (const char* own = std::getenv("OWN")) {
      std::mt19937 ownRng(seed);
      const int level = std::atoi(own);
      synth::Conditions k = level == 2 ? synth::MeasuringPrint(seed) : synth::HighNoise(seed);
      if (level == 3) k.noise *= 2;
      k.rate = synth::RateOfSpeedSetting(printSpeed);
      k.outline = hand;
      d.line = synth::GenerateE13B(synth::RandomE13BLine(ownRng), k);
    }
    if (std::getenv("GRID")) {
      // How far the printed characters' first edges lie from one straight pitch grid over the line
      // (least squares over the slots the printed text gives them), in pitches.
      std::vector<double> slot, pos;
      int s = 0;
      std::size_t k = 0;
      for (auto it = d.line.printed.rbegin(); it != d.line.printed.rend(); ++it, ++s) {
        if (*it == ' ') continue;
        slot.push_back(s);
        pos.push_back(d.line.positions[k++]);
      }
      const double n = static_cast<double>(slot.size());
      double sx = 0, sy = 0, sxx = 0, sxy = 0;
      for (std::size_t j = 0; j < slot.size(); ++j) {
        sx += slot[j];
        sy += pos[j];
        sxx += slot[j] * slot[j];
        sxy += slot[j] * pos[j];
      }
      const double b = (n * sxy - sx * sy) / (n * sxx - sx * sx);
      const double a = (sy - b * sx) / n;
      double worst = 0, worstStep = 0;
      for (std::size_t j = 0; j < slot.size(); ++j)
        worst = std::max(worst, std::abs(pos[j] - a - b * slot[j]) / b);
      for (std::size_t j = 1; j < slot.size(); ++j)
        worstStep =
            std::max(worstStep, std::abs((pos[j] - pos[j - 1]) / b - (slot[j] - slot[j - 1])));
      std::printf("GRID line %d pitch %.2f (nominal %.2f) worst %.3f step %.3f\n", i, b,
                  d.line.pitchSamples, worst, worstStep);
    }
    if (const char* dump = std::getenv("DUMPLINE")) {
      // DUMPLINE=<file>: the line's samples as the recognisers take them, one byte each.
      const std::vector<std::uint8_t> samples = synth::InkBelowRest(d.line);
      if (std::FILE* f = std::fopen(dump, "wb")) {
        std::fwrite(samples.data(), 1, samples.size(), f);
        std::fclose(f);
      }
      std::printf("DUMPLINE line %d: %zu samples, printed %s\n", i, samples.size(),
                  d.line.readOrder.c_str());
    }
    synth::AssistScan scan;
    ImageView image;
    if (withImage) {
      scan = synth::AssistImage(d.band);
      image = ImageView{scan.pixels.data(), scan.rows, kImageWidth};
    }
    std::string got;
    std::string first;
    std::vector<std::int32_t> at;
    if (Recognise(kE13BBuild, synth::InkBelowRest(d.line), speed * 10, withImage ? &image : nullptr,
                  *result)
            .ok())
      for (const Character& c : result->record.view()) {
        got.push_back(c.character);
        at.push_back(static_cast<std::int32_t>(std::int64_t{c.place} * speed * 10 / kStep));
      }
    if (std::getenv("DEV")) {
      // Each character's deviation from the pitch its neighbours keep, and whether it lies on a
      // printed character's place (within a tenth of a pitch) or off it.
      const std::vector<double> dev = PitchDeviations(result->record);
      for (std::size_t k = 0; k < dev.size(); ++k) {
        double nearest = 1e9;
        char printed = ' ';
        for (std::size_t q = 0; q < d.line.positions.size(); ++q) {
          const double apart = std::abs(at[k] - d.line.positions[q]) / d.line.pitchSamples;
          if (apart < nearest) {
            nearest = apart;
            printed = d.line.readOrder[q];
          }
        }
        // Then the signed deviation (late is positive) and the printed character nearest.
        std::printf("DEV %s %.3f %.3f %c line %d %+.3f %c\n", nearest < 0.2 ? "on" : "off",
                    std::abs(dev[k]), nearest, got[k], i, dev[k], printed);
      }
    }
    {
      // What the caller gets: the text, read against the waveform, without its blanks. A character
      // whose slot another one took is missing from it.
      std::string text(result->text.data(), result->textLength);
      std::string shown;
      for (auto it = text.rbegin(); it != text.rend(); ++it)
        if (*it != ' ') shown.push_back(*it);
      if (shown != got) {
        ++pairs["text differs from the record"];
        std::printf("TEXT line %d: record %s text %s\n", i, got.c_str(), text.c_str());
      }
    }
    synth::Score lineScore;
    synth::ScoreReading(d.line, std::span<const char>(got.data(), got.size()), at, lineScore);
    total.printed += lineScore.printed;
    total.read += lineScore.read;
    total.rejected += lineScore.rejected;
    total.substituted += lineScore.substituted;
    total.dropped += lineScore.dropped;
    total.lines += lineScore.lines;
    total.unmarkedWrongLines += lineScore.unmarkedWrongLines;
    if (lineScore.substituted > 0) {
      std::printf("SUBST line %d: %ld\n read:", i, lineScore.substituted);
      for (std::size_t k = 0; k < got.size(); ++k) std::printf(" %c@%d", got[k], at[k]);
      std::printf("\n printed:");
      for (std::size_t k = 0; k < d.line.readOrder.size(); ++k)
        std::printf(" %c@%d", d.line.readOrder[k], d.line.positions[k]);
      std::printf("\n");
    }
    // Marks of a dropped character (a reject of no window): on a printed character, or in a blank.
    for (const Character& c : result->record.view()) {
      if (c.character != '?' || c.strength != 0) continue;
      const double at = static_cast<double>(c.place) * speed * 10 / kStep;
      bool onCharacter = false;
      for (const std::int32_t p : d.line.positions)
        onCharacter = onCharacter || std::abs(at - p) < d.line.pitchSamples / 2;
      ++pairs[onCharacter ? "mark on a character" : "mark in a blank"];
      if (!onCharacter) std::printf("blank mark line %d at %.0f\n", i, at);
    }
    // The line's waveform as the reader conditions it and its first reading (before the template
    // check and the places), for the listings below.
    std::unique_ptr<std::array<std::int8_t, kConditionedBytes>> condBuffer;
    std::span<const std::int8_t> cond;
    CharacterRecord firstRec;
    if (std::getenv("LIST") || std::getenv("PRE") || std::getenv("PULSES") ||
        std::getenv("WINDOWS") || std::getenv("DETAIL")) {
      condBuffer = std::make_unique<std::array<std::int8_t, kConditionedBytes>>();
      const auto n = Condition(synth::InkBelowRest(d.line), speed * 10, kE13BBuild, *condBuffer);
      cond = std::span<const std::int8_t>(condBuffer->data(), *n);
      ReadE13B(cond, firstRec);
    }
    if (std::getenv("LIST")) {
      // Each character read (its first peak in input samples, slot; "*" a mark of a dropped
      // character), the first reading, and the printed ones.
      std::printf("line %d read:", i);
      for (const Character& c : result->record.view())
        std::printf(" %c%s@%lld/s%d", c.character, c.strength == 0 ? "*" : "",
                    static_cast<long long>(c.place) * speed * 10 / kStep, c.slot);
      std::printf("\n first:");
      for (const Character& c : firstRec.view()) std::printf(" %c", c.character);
      std::printf("\n printed:");
      for (std::size_t k = 0; k < d.line.readOrder.size(); ++k)
        std::printf(" %c@%d", d.line.readOrder[k], d.line.positions[k]);
      std::printf("\n");
    }
    if (std::getenv("PRE")) {
      // The record the pitch's places are laid on (after the template check): each character's
      // conditioned place, name and deviation from the pitch its neighbours keep.
      CharacterRecord pre = firstRec;
      TemplateCheck(cond, pre);
      const std::vector<double> dev = PitchDeviations(pre);
      const std::vector<bool> offSteps = OffTheirPlaces(pre);
      std::printf("line %d before the places are laid:", i);
      for (std::size_t k = 0; k < pre.count; ++k)
        std::printf(" %c@%d(%+.2f%s)", pre.characters[k].character, pre.characters[k].place, dev[k],
                    offSteps[k] ? " off" : "");
      std::printf("\n");
    }
    if (withImage && std::getenv("IMG") && got.find('?') != std::string::npos) {
      const std::vector<ImageCharacter> seen = ReadAssistBand(image);
      std::string labels;
      for (const ImageCharacter& c : seen) labels.push_back(c.label);
      std::printf("IMG line %d: %zu image characters \"%s\" (%zu printed), rows %u\n", i,
                  seen.size(), labels.c_str(), d.line.readOrder.size(), scan.rows);
      for (const ImageCharacter& c : seen)
        std::printf(" %d:%c/%d[%d-%d]", c.position, c.label, c.score, c.firstColumn, c.lastColumn);
      std::printf("\n");
      for (const Character& c : result->record.view()) std::printf(" %d:%c", c.place, c.character);
      std::printf("\n");
    }
    if (std::getenv("PULSES")) {
      for (std::size_t k = 0; k < firstRec.count && k < got.size(); ++k) {
        const Character& c = firstRec.characters[k];
        if (k < d.line.readOrder.size() && got[k] != '?' && got[k] != d.line.readOrder[k])
          std::printf("  line %d place %zu first %c final %c possible %x\n", i, k, c.character,
                      got[k], c.possible);
        if ((c.character == '2' || c.character == '5') && got[k] == '?') {
          const ScaledProfile p = CutOut(cond, c.place, c.strength);
          const auto sh = RequiredPulseShares(p, c.character);
          std::printf("  %c: shares %d %d %d %d stand %d keep0 %d keep2 %d keep4 %d\n", c.character,
                      sh[1], sh[3], sh[4], sh[5],
                      RequiredPulsesStand(p, c.character, *CheckedInTemplates().floors),
                      PulsesKeepToTheirSlots(p, c.character, 0),
                      PulsesKeepToTheirSlots(p, c.character, 2),
                      PulsesKeepToTheirSlots(p, c.character, 4));
        }
      }
    }
    if (std::getenv("WINDOWS")) {
      // Each window of the first reading: its place, name, the characters its peaks leave
      // possible, those whose required pulses all stand at their floors and those whose rule the
      // profile keeps.
      const TemplateSet& set = CheckedInTemplates();
      if (const char* span = std::getenv("WAVE")) {
        // WAVE=<first>,<last>: the conditioned waveform over those samples.
        const int a = std::atoi(span);
        const char* comma = std::strchr(span, ',');
        const int b = comma ? std::atoi(comma + 1) : a + 200;
        std::printf("WAVE %d:", a);
        for (int s = a; s < b && s < static_cast<int>(cond.size()); ++s)
          std::printf(" %d", cond[static_cast<std::size_t>(s)]);
        std::printf("\n");
      }
      const Character* prev = nullptr;
      for (const Character& c : firstRec.view()) {
        const bool before =
            prev != nullptr && InkBeforeItsWindow(cond, prev->place, prev->character, c.place);
        std::printf("W place %d lost %d inkBefore %d\n", c.place, LostItsFirstEdge(cond, c.place),
                    before);
        prev = &c;
        const ScaledProfile p = CutOut(cond, c.place, c.strength);
        const std::int32_t least = StepsOnProfile(6, c.strength);
        std::string poss, shows, keeps;
        for (const char o : std::string_view(kTemplateLabels)) {
          if (kvxrecog::IsPossible(c.possible, o)) poss.push_back(o);
          if (ShowsRequiredPulses(p, o, *set.floors)) shows.push_back(o);
          if (KeepsToItsRule(p, o, *set.floors, 0, least)) keeps.push_back(o);
        }
        const Verdict v = CheckCharacter(p, *set.templates, *set.limits);
        std::printf("W line %d @%lld %c strength %d poss [%s] shows [%s] keeps [%s] verdict %c/%c/%c\n",
                    i, static_cast<long long>(c.place) * speed * 10 / kStep, c.character, c.strength,
                    poss.c_str(), shows.c_str(), keeps.c_str(), v.label, v.refused, v.second);
        if (std::getenv("STRAYS")) PrintStrays(p, c.character == '?' ? '8' : c.character);
      }
    }
    if (std::getenv("DETAIL") && got.size() == d.line.readOrder.size()) {
      const TemplateSet& set = CheckedInTemplates();
      for (std::size_t k = 0; k < firstRec.count && k < got.size(); ++k) {
        const char truth = d.line.readOrder[k];
        if (got[k] == truth) continue;
        const Character& c = firstRec.characters[k];
        const ScaledProfile p = CutOut(cond, c.place, c.strength);
        const Verdict v = CheckCharacter(p, *set.templates, *set.limits);
        const auto sh = RequiredPulseShares(p, truth);
        std::string others;
        const std::int32_t least = StepsOnProfile(6, c.strength);
        for (const char o : std::string_view(kTemplateLabels))
          if (o != truth && KeepsToItsRule(p, o, *set.floors, 0, least)) others.push_back(o);
        std::string poss;
        for (const char o : std::string_view(kTemplateLabels))
          if (kvxrecog::IsPossible(c.possible, o)) poss.push_back(o);
        if (const char* dump = std::getenv("DUMP"); dump && *dump == truth) {
          std::printf("W %c:", truth);
          for (std::int32_t i = c.place - 40;
               i < c.place + 100 && i < static_cast<std::int32_t>(cond.size()); ++i)
            std::printf(" %d", cond[static_cast<std::size_t>(i)]);
          std::printf("\n");
        }
        std::printf("D %c first %c final %c lost %d poss [%s] verdict %c/%c/%c shares", truth,
                    c.character, got[k], LostItsFirstEdge(cond, c.place), poss.c_str(), v.label,
                    v.refused, v.second);
        for (int s = 1; s < kPulseSlots; ++s) std::printf(" %d", sh[static_cast<std::size_t>(s)]);
        std::printf(
            " shows %d stand %d keep0 %d keep2 %d keep4 %d others [%s]\n",
            ShowsRequiredPulses(p, truth, *set.floors), RequiredPulsesStand(p, truth, *set.floors),
            PulsesKeepToTheirSlots(p, truth, 0, least), PulsesKeepToTheirSlots(p, truth, 2, least),
            PulsesKeepToTheirSlots(p, truth, 4, least), others.c_str());
        if (std::getenv("STRAYS")) PrintStrays(p, truth);
        if (const char* as = std::getenv("STRAYSAS")) PrintStrays(p, *as);
        if (std::getenv("PROF")) {
          std::int32_t strongest = 1;
          for (const std::int32_t v : p.points) strongest = std::max(strongest, std::abs(v));
          std::printf("   profile:");
          for (std::size_t i = 0; i < p.points.size(); ++i)
            std::printf(" %d", p.points[i] * 1000 / strongest);
          std::printf("\n");
        }
      }
    }
    if (got != d.line.readOrder) {
      std::printf("%4d %s\n     %s\n", i, d.line.readOrder.c_str(), got.c_str());
      if (got.size() == d.line.readOrder.size()) {
        for (size_t k = 0; k < got.size(); ++k)
          if (got[k] != d.line.readOrder[k])
            ++pairs[std::string(1, d.line.readOrder[k]) + "->" + got[k]];
      } else {
        ++pairs["length"];
      }
    }
  }
  for (auto& [k, v] : pairs) std::printf("%s %d\n", k.c_str(), v);
  std::printf("scored: printed %ld read %ld (%.2f %%) rejected %ld substituted %ld\n",
              total.printed, total.read, 100.0 * total.readRate(), total.rejected,
              total.substituted);
  if (total.printed > 0) {
    const double per = 20000.0 / static_cast<double>(total.printed);
    std::printf("scored: %ld lines, %ld characters, read %.2f %%; per 20,000: dropped (a blank or "
                "nothing where print stands) %.1f, named wrongly or added %.1f, rejected %.1f; "
                "lines wrong without a reject %ld\n",
                total.lines, total.printed, 100.0 * total.readRate(), per * total.dropped,
                per * static_cast<double>(total.substituted - total.dropped),
                per * total.rejected, total.unmarkedWrongLines);
  }
}
