#include "core/engine/compile/load/passes.h"

// Accepted messages and their handlers: conversion, linking and the handler-only checks. Not built yet.

namespace ot::load {

Status ConvertAllHandlers(const RawMachines& /*machines*/, const sourcewalk::DeclOrder& /*order*/,
                          model::Config& /*cfg*/, issue::Warnings& /*warnings*/) {
  return {};
}

Status LinkHandlers(const RawMachines& /*machines*/, model::Config& /*cfg*/, issue::Warnings& /*warnings*/) {
  return {};
}

Status ValidateHandlerOnlyFields(const RawMachines& /*machines*/) { return {}; }

}  // namespace ot::load
