// The seven node kinds and the outcomes each can end with.
#pragma once

#include <string>
#include <string_view>

namespace ot::node {

// A node's kind as its text ("call", "compute", ...).
using Kind = std::string_view;

inline constexpr Kind kCall = "call";
inline constexpr Kind kCompute = "compute";
inline constexpr Kind kBranch = "branch";
inline constexpr Kind kPause = "pause";
inline constexpr Kind kMandatoryTool = "mandatory-tool";
inline constexpr Kind kOptionalTool = "optional-tool";
inline constexpr Kind kDone = "done";

inline constexpr std::string_view kCallDone = "call.done";
inline constexpr std::string_view kCallTools = "call.tools";
inline constexpr std::string_view kCallFailed = "call.failed";
inline constexpr std::string_view kComputeNext = "compute.next";
inline constexpr std::string_view kBranchElse = "branch.else";
inline constexpr std::string_view kPauseDone = "pause.done";
inline constexpr std::string_view kMandatoryToolDone = "mandatory-tool.done";
inline constexpr std::string_view kMandatoryToolError = "mandatory-tool.error";
inline constexpr std::string_view kOptionalToolDone = "optional-tool.done";

// The kind's line for catalogs and charts; empty for a text that is no kind.
std::string_view Description(std::string_view kind);

// The outcome a branch takes for one of its cases: "branch.case." and the name.
std::string CaseOutcome(std::string_view name);

}  // namespace ot::node
