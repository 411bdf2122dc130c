// Tools: named operations over the laboratory that models, MCP clients, chat slash commands
// and workflow nodes call with JSON arguments.
//
//   auto search = tooling::New(tooling::Spec<SearchArgs, SearchResult>{.Name = "find_doc_lines", ...});
//   std::vector<std::shared_ptr<const tooling::Entry>> all = {search, ...};
//   ot::Result<std::string> out = all[0]->Invoke(ctx, tooling::Request{.Caller = who}, R"({"query":"x"})");
//   OT_ASSIGN_OR_RETURN(tooling::Commands commands, tooling::NewCommands(all));
//
// caller.h: who calls and the scope a run binds; slugs.h: the scenario slugs and the run's
// scenario; op.h: Spec, Op and New; entry.h: the uniform Entry; slash.h: chat commands.
#pragma once

#include "agentics/tooling/caller.h"  // IWYU pragma: export
#include "agentics/tooling/entry.h"   // IWYU pragma: export
#include "agentics/tooling/op.h"      // IWYU pragma: export
#include "agentics/tooling/slash.h"   // IWYU pragma: export
#include "agentics/tooling/slugs.h"   // IWYU pragma: export
