/*
 * Turns a model's reply for one stage of a summary into facts, and checks facts against the
 * transcript units they cite. decode() unwraps the reply, lets ItemReader build a fact from each
 * item, and passes the whole list to validateStage() before returning it. An extraction brings its
 * own quotes, while a merge only names facts of earlier stages and inherits their references. The
 * same checks serve stored facts, with stricter rules for an empty last stage and without the test
 * of ids and origins.
 */
#include "base/Json.h"
#include "base/Sha256.h"
#include "base/Text.h"
#include "core/summary/ChatCompletion.h"
#include "core/summary/SummaryProtocol.h"

#include <fmt/format.h>

#include <set>

namespace orvane::SummaryProtocol {

namespace {

constexpr std::size_t factLimit = 32;
constexpr std::size_t idByteLimit = 128;
constexpr std::size_t textByteLimit = 4096;
constexpr std::size_t quoteByteLimit = 1024;
constexpr std::size_t wordingByteLimit = 256;
constexpr std::size_t extractedReferenceLimit = 12;
constexpr std::size_t citationLimit = 128;
constexpr std::size_t referenceLimit = 1024;
constexpr std::size_t maximumDerivedBytes = 262'144;

void check(bool condition) {
    require(condition, SummaryError::invalidResponse);
}

// Malformed fields in a reply surface as invalidResponse, so callers need not handle JSON errors
// from here.
template <class T>
T read(const Json& object, std::string_view key) {
    try {
        return field<T>(object, key);
    } catch (const Error<JsonError>&) {
        throw Error(SummaryError::invalidResponse);
    }
}

// The limit counts UTF-8 bytes, not characters: a Chinese character usually takes three. Tabs and
// line breaks are the only control characters below 0x20 let through.
bool isSoundText(std::string_view value, std::size_t byteLimit) {
    const auto isForbidden = [](char32_t scalar) { return scalar < 0x20 && !isOneOf(scalar, U'\t', U'\n', U'\r'); };
    return value.size() <= byteLimit && !text::isBlank(value) && !text::containsScalar(value, isForbidden);
}

// An unknown unit gives a null pointer and so no match. The composed forms are compared only when
// the exact search fails, for wording whose accents are encoded differently from the transcript's.
bool occursIn(const SummaryUnit* unit, std::string_view wording) {
    return unit && (unit->text.contains(wording) || text::composed(unit->text).contains(text::composed(wording)));
}

void checkFact(const SummaryFact& fact, const SummaryManifest& manifest) {
    check(!fact.id.empty() && fact.id.size() <= idByteLimit && isSoundText(fact.text, textByteLimit));
    check(!fact.references.empty() && fact.references.size() <= citationLimit);
    for (const auto& [sourceID, quote] : fact.references)
        check(isSoundText(quote, quoteByteLimit) && occursIn(manifest.unit(sourceID), quote));
    // Owner and date must stand in a unit that the fact cites, but not necessarily inside the
    // quoted words.
    for (const auto& wording : {fact.owner, fact.date})
        check(!wording || (isSoundText(*wording, wordingByteLimit) &&
                           std::ranges::any_of(fact.references, [&](const SummaryReference& reference) {
                               return occursIn(manifest.unit(reference.sourceID), *wording);
                           })));
}

void checkFacts(const std::vector<SummaryFact>& facts, const SummaryManifest& manifest) {
    check(!facts.empty() && facts.size() <= factLimit);
    std::set<std::string_view> ids;
    std::size_t references = 0;
    std::size_t worstEscapedSize = 0;
    for (const auto& fact : facts) {
        references += fact.references.size();
        // The set holds views into `facts`, which outlives it. The reference count runs over the
        // whole list, besides the limit for each fact.
        check(ids.insert(fact.id).second && references <= referenceLimit);
        checkFact(fact, manifest);
        for (const auto& [sourceID, quote] : fact.references)
            worstEscapedSize += 6 * (sourceID.size() + quote.size()) + 128;
    }
    check(worstEscapedSize <= 6 * maximumDerivedBytes &&
          encodeJson(facts, Slashes::escaped).size() <= maximumDerivedBytes);
}

// A stage without an entry counts the same as one that ran and found nothing.
bool holdsNothing(const SummaryStageFacts& prior, const std::string& input) {
    const auto facts = prior.find(input);
    return facts == prior.end() || facts->second.empty();
}

// An extraction may find nothing in its unit, such as a closing "谢谢。", and a merge of stages that found nothing has
// nothing to give.
bool mayFindNothing(const std::vector<SummaryStage>& plan, std::string_view stageID, const SummaryStageFacts& prior) {
    const auto stage = std::ranges::find(plan, stageID, &SummaryStage::id);
    // A stage that is not in the plan may not be empty.
    return stage != plan.end() && (stage->kind == SummaryStageKind::extract || hasNothingToMerge(*stage, prior));
}

// A stored summary, the result of the last stage, always has facts: a job whose last stage finds nothing ends without
// one.
void checkResult(const std::vector<SummaryFact>& facts, const std::vector<SummaryStage>& plan, std::string_view stageID,
                 const SummaryManifest& manifest, const SummaryStageFacts& prior, bool stored) {
    const bool summary = stored && !plan.empty() && plan.back().id == stageID;
    // An empty list that is not allowed goes to checkFacts(), which rejects it. For example, an
    // empty final merge whose inputs were all empty passes with `stored` false and fails with it
    // true.
    if (!facts.empty() || summary || !mayFindNothing(plan, stageID, prior))
        checkFacts(facts, manifest);
}

void checkStage(const std::vector<SummaryFact>& facts, const SummaryStage& stage, const SummaryManifest& manifest,
                const SummaryStageFacts& prior, bool stored) {
    // The manifest is validated before graph() derives the plan from it.
    manifest.validate();
    checkResult(facts, graph(manifest), stage.id, manifest, prior, stored);
}

void checkUsage(const Json& reply, std::int64_t maximumOutputTokens) {
    constexpr int countLimit = 1'000'000;
    const auto usage = read<Json>(reply, "usage");
    const auto prompt = read<int>(usage, "prompt_tokens");
    const auto completion = read<int>(usage, "completion_tokens");
    const auto total = read<int>(usage, "total_tokens");
    // The total may exceed the sum of both counts but not fall below it: 100 and 20 need at least
    // 120. The sum is taken in 64 bits because two large int values could overflow, and the limit
    // on the total bounds the prompt count as well.
    check(prompt >= 1 && completion >= 1 &&
          completion <= std::min(maximumOutputTokens, ProviderFields::maximumSummaryOutputTokens) &&
          total >= std::int64_t(prompt) + completion && total <= countLimit);
}

// The model never chooses an id, and a stage that is sent again gives the same ones.
std::string factID(const SummaryManifest& manifest, const SummaryStage& stage, std::size_t position) {
    // The position is part of the hash, so reordering a stage's facts changes their ids and
    // validateStage() rejects them.
    return sha256Hex(fmt::format("{}|{}|{}", manifest.fingerprint, stage.id, position));
}

// An input names either a unit, which the reference must cite directly, or an earlier stage, one
// of whose facts must hold the identical reference.
bool comesFrom(const std::string& input, const SummaryReference& reference, const SummaryStageFacts& prior) {
    const auto holdsIt = [&](const SummaryFact& fact) { return std::ranges::count(fact.references, reference) > 0; };
    return input == reference.sourceID || (prior.contains(input) && std::ranges::any_of(prior.at(input), holdsIt));
}

// Turns the items of one stage's answer into facts.
class ItemReader {
public:
    // Inputs without an entry in `prior` are skipped. Facts found there are checked again as
    // stored results, and their ids must be unique across all inputs, because a merge cites them
    // by id alone. The map points into `prior`, which must outlive the reader.
    ItemReader(const SummaryStage& stage, const SummaryManifest& manifest, const SummaryStageFacts& prior)
        : stage_(stage), manifest_(manifest) {
        const auto plan = graph(manifest);
        for (const auto& input : stage.inputs)
            if (const auto facts = prior.find(input); facts != prior.end()) {
                checkResult(facts->second, plan, input, manifest, prior, true);
                for (const auto& fact : facts->second)
                    check(citable_.emplace(fact.id, &fact).second && citable_.size() <= citationLimit);
            }
    }

    SummaryFact fact(const Json& item, std::size_t position) {
        const bool merge = stage_.kind == SummaryStageKind::merge;
        ChatCompletion::requireKeys(item, {"kind", "text", "owner", "date", merge ? "facts" : "references"});
        // Braced initialization evaluates in order, and inherited() sees only the references of
        // earlier items, as the count is raised afterwards.
        SummaryFact result{factID(manifest_, stage_, position),
                           read<SummaryItemKind>(item, "kind"),
                           read<std::string>(item, "text"),
                           read<std::optional<std::string>>(item, "owner"),
                           read<std::optional<std::string>>(item, "date"),
                           merge ? inherited(item) : quoted(item)};
        referenceCount_ += result.references.size();
        return result;
    }

private:
    std::vector<SummaryReference> quoted(const Json& item) const {
        std::vector<SummaryReference> references;
        for (const auto& entry : read<std::vector<Json>>(item, "references")) {
            ChatCompletion::requireKeys(entry, {"id", "quote"});
            references.push_back({read<std::string>(entry, "id"), read<std::string>(entry, "quote")});
        }
        check(references.size() <= extractedReferenceLimit);
        return references;
    }

    // An id that is unknown or named twice fails. An empty list gives no references here, and
    // checkFact() then rejects the fact.
    std::vector<SummaryReference> inherited(const Json& item) const {
        std::vector<SummaryReference> references;
        std::set<std::string> cited;
        std::size_t count = 0;
        for (const auto& id : read<std::vector<std::string>>(item, "facts")) {
            check(citable_.contains(id) && cited.insert(id).second);
            for (const auto& reference : citable_.at(id)->references) {
                // Repeated references count before they are dropped: two cited facts that share
                // the same 70 references count as 140 and fail, though only 70 would remain.
                check(++count <= citationLimit && referenceCount_ + count <= referenceLimit);
                if (std::ranges::find(references, reference) == references.end())
                    references.push_back(reference);
            }
        }
        return references;
    }

    const SummaryStage& stage_;
    const SummaryManifest& manifest_;
    std::map<std::string, const SummaryFact*> citable_;
    std::size_t referenceCount_ = 0;
};

} // namespace

std::vector<SummaryFact> decode(std::string_view reply, const SummaryStage& stage, const SummaryManifest& manifest,
                                const SummaryStageFacts& prior, std::int64_t maximumOutputTokens) {
    // The size is checked before any parsing.
    require(reply.size() <= ChatCompletion::maximumResponseBytes, SummaryError::responseTooLarge);
    const auto envelope = parseJson(reply);
    const auto content = ChatCompletion::content(envelope);
    // content() returns an empty string for a null content, which is no answer to a stage.
    check(!content.empty());
    checkUsage(envelope, maximumOutputTokens);
    const auto answer = ChatCompletion::answerObject(content);
    ChatCompletion::requireKeys(answer, {"items"});

    ItemReader reader(stage, manifest, prior);
    std::vector<SummaryFact> facts;
    for (const auto& item : read<std::vector<Json>>(answer, "items"))
        facts.push_back(reader.fact(item, facts.size()));
    // ItemReader does not compare quotes with the transcript; that happens here, so facts must not
    // be used before this call.
    validateStage(facts, stage, manifest, prior);
    return facts;
}

void validateFacts(const std::vector<SummaryFact>& facts, const SummaryManifest& manifest) {
    manifest.validate();
    checkFacts(facts, manifest);
}

// Also true for a merge without any inputs.
bool hasNothingToMerge(const SummaryStage& stage, const SummaryStageFacts& prior) {
    return stage.kind == SummaryStageKind::merge &&
           std::ranges::all_of(stage.inputs, [&](const auto& input) { return holdsNothing(prior, input); });
}

// Unlike validateStage(), this does not recompute ids or trace references to the stage's inputs,
// but a last stage must have facts.
void validateResult(const std::vector<SummaryFact>& facts, const SummaryStage& stage, const SummaryManifest& manifest,
                    const SummaryStageFacts& prior) {
    checkStage(facts, stage, manifest, prior, true);
}

void validateStage(const std::vector<SummaryFact>& facts, const SummaryStage& stage, const SummaryManifest& manifest,
                   const SummaryStageFacts& prior) {
    checkStage(facts, stage, manifest, prior, false);
    for (std::size_t position = 0; position < facts.size(); ++position) {
        check(facts[position].id == factID(manifest, stage, position));
        // A quote can be genuine and still fail here, when its unit is not among the stage's
        // inputs or no fact of an input stage holds that reference.
        for (const auto& reference : facts[position].references)
            check(std::ranges::any_of(stage.inputs,
                                      [&](const auto& input) { return comesFrom(input, reference, prior); }));
    }
}

} // namespace orvane::SummaryProtocol
