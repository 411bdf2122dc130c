#include "core/engine/compile/load/passes.h"

// Accepted messages and their handlers: conversion, linking and the handler-only checks. Not built yet.

namespace ot::load {

std::optional<Error> ConvertAllHandlers(const RawMachines& /*machines*/, const sourcewalk::DeclOrder& /*order*/,
                                        model::Config& /*cfg*/, issue::Warnings& /*warnings*/) {
  return std::nullopt;
}

std::optional<Error> LinkHandlers(const RawMachines& /*machines*/, model::Config& /*cfg*/,
                                  issue::Warnings& /*warnings*/) {
  return std::nullopt;
}

std::optional<Error> ValidateHandlerOnlyFields(const RawMachines& /*machines*/) { return std::nullopt; }

}  // namespace ot::load
