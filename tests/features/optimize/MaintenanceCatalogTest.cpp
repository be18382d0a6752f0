// The task catalog's fixed table and the outcome cases: their looks, derived properties and the
// JSON form with its decoding failures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/optimize/MaintenanceCatalog.hpp"
#include "features/optimize/MaintenanceOutcome.hpp"

namespace vantrel {
namespace {

// Every task runs without sudo, and only network_privacy is a guided diagnostic that is left out
// of automatic runs.
TEST(MaintenanceCatalog, ListsTheTenTasksInDisplayOrder) {
    const auto& tasks = MaintenanceCatalog::tasks();
    std::vector<std::string> ids;
    for (const auto& t : tasks) ids.push_back(t.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"finder_cache", "saved_state", "broken_configs", "launch_services",
                                             "prevent_dsstore", "legacy_overrides", "shared_file_lists", "launch_agents",
                                             "font_cache", "network_privacy"}));
    for (const auto& t : tasks) {
        EXPECT_FALSE(t.requiresSudo) << t.id;
        const bool privacy = t.id == "network_privacy";
        EXPECT_EQ(t.safeForAuto, !privacy) << t.id;
        EXPECT_EQ(t.kind, privacy ? MaintenanceCatalog::TaskKind::guidedDiagnostic : MaintenanceCatalog::TaskKind::maintenance);
    }
    // The texts with inner quotes and the em dash.
    ASSERT_NE(MaintenanceCatalog::task("launch_services"), nullptr);
    // The ASSERT above stops the test before these lookups could dereference a null pointer.
    EXPECT_EQ(MaintenanceCatalog::task("launch_services")->summary, "Repair \"Open with\" menu & file associations");
    EXPECT_EQ(MaintenanceCatalog::task("font_cache")->summary,
              "Clear the per-user font registration cache \xE2\x80\x94 fixes garbled or missing text in apps");
    EXPECT_EQ(MaintenanceCatalog::task("network_privacy")->name, "System Privacy Records");
    EXPECT_EQ(MaintenanceCatalog::task("nope"), nullptr);
}

// needsAction holds for recommended and attention, isClear for applied and unchanged, and
// isIncomplete for skipped, unavailable and failed. information has none of the three.
TEST(MaintenanceOutcomeCases, CasesHaveTheirLooksAndDerivedProperties) {
    using K = MaintenanceOutcome::Kind;
    using C = MaintenanceOutcome::Color;
    struct Row {
        K kind;
        const char* name;
        const char* label;
        const char* icon;
        C color;
        bool needsAction, isClear, isIncomplete;
    };
    const std::vector<Row> rows = {
        {K::recommended, "recommended", "Recommended", "sparkles", C::purple, true, false, false},
        {K::applied, "applied", "Applied", "checkmark.circle.fill", C::green, false, true, false},
        {K::unchanged, "unchanged", "No Change", "minus.circle.fill", C::secondary, false, true, false},
        {K::information, "information", "Information", "info.circle.fill", C::blue, false, false, false},
        {K::skipped, "skipped", "Skipped", "forward.fill.circle", C::blue, false, false, true},
        {K::unavailable, "unavailable", "Unavailable", "questionmark.circle.fill", C::gray, false, false, true},
        {K::attention, "attention", "Attention", "exclamationmark.triangle.fill", C::orange, true, false, false},
        {K::failed, "failed", "Failed", "xmark.circle.fill", C::red, false, false, true},
    };
    for (const auto& r : rows) {
        const MaintenanceOutcome o(r.kind, "d");
        EXPECT_EQ(MaintenanceOutcome::name(r.kind), std::string(r.name));
        EXPECT_EQ(o.label(), r.label);
        EXPECT_EQ(o.icon(), r.icon);
        EXPECT_EQ(o.color(), r.color) << r.name;
        EXPECT_EQ(o.needsAction(), r.needsAction) << r.name;
        EXPECT_EQ(o.isClear(), r.isClear) << r.name;
        EXPECT_EQ(o.isIncomplete(), r.isIncomplete) << r.name;
        EXPECT_EQ(o.detail(), "d");
    }
    // Equality compares the detail as well as the kind, and an absent detail differs between
    // kinds.
    EXPECT_NE(MaintenanceOutcome::applied("a"), MaintenanceOutcome::applied("b"));
    EXPECT_NE(MaintenanceOutcome::applied(), MaintenanceOutcome::unchanged());
}

// The encoded form is an object whose only key is the case name. It holds {"_0": detail}, or an
// empty object when there is no detail.
TEST(MaintenanceOutcomeCases, JSONRoundTripsWithAndWithoutDetail) {
    const auto plain = MaintenanceOutcome::unchanged().toJSON();
    EXPECT_EQ(plain.dump(), R"({"unchanged":{}})");
    const auto withDetail = MaintenanceOutcome::applied("Removed 2 legacy override(s)").toJSON();
    EXPECT_EQ(withDetail.dump(), R"j({"applied":{"_0":"Removed 2 legacy override(s)"}})j");
    // Casts each of 0…7 to Kind and sends it through dump and parse, once without a detail and
    // once with one holding an em dash.
    for (int k = 0; k < 8; ++k)
        for (const auto& detail : {std::optional<std::string>(), std::optional<std::string>("x \u2014 y")}) {
            const MaintenanceOutcome o(static_cast<MaintenanceOutcome::Kind>(k), detail);
            auto back = MaintenanceOutcome::fromJSON(nlohmann::json::parse(o.toJSON().dump()));
            ASSERT_TRUE(back.hasValue());
            EXPECT_EQ(*back, o);
        }
    // Members that are not case names are ignored.
    auto extra = MaintenanceOutcome::fromJSON(nlohmann::json::parse(R"({"note":1,"failed":{"_0":"x"}})"));
    ASSERT_TRUE(extra.hasValue());
    EXPECT_EQ(*extra, MaintenanceOutcome::failed("x"));
}

// No keys, two case keys or only an unknown key all give the same message. The second loop covers
// a non-object, a non-string detail and a non-object payload, which fail with no set message.
TEST(MaintenanceOutcomeCases, DecodingNeedsExactlyOneCaseKey) {
    for (const char* text : {R"({"applied":{},"failed":{}})", R"({})", R"({"finished":{"_0":"x"}})"}) {
        auto decoded = MaintenanceOutcome::fromJSON(nlohmann::json::parse(text));
        ASSERT_FALSE(decoded.hasValue()) << text;
        EXPECT_EQ(decoded.error().description, "Invalid number of keys found, expected one.") << text;
    }
    for (const char* text : {R"([])", R"({"applied":{"_0":3}})", R"({"applied":"x"})"})
        EXPECT_FALSE(MaintenanceOutcome::fromJSON(nlohmann::json::parse(text)).hasValue()) << text;
}

}  // namespace
}  // namespace vantrel
