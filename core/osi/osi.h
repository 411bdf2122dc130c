// The OSI semantic model of an experiment's result dataset: generated from the compiled
// scenario, merged with the curated overlay `osi.yaml`, its metrics probed against the dataset,
// and served as the analytics view.
//
//   OT_ASSIGN_OR_RETURN(std::string bytes, osi::GenerateModel(cfg, osi::OverlayFolder{dir}, tables));
//   OT_RETURN_IF_ERROR(fsutil::WriteBytes(dir + "/" + *osi::ModelFile(cfg), bytes));
//   OT_ASSIGN_OR_RETURN(osi::OSIDocument doc, osi::LoadModel(cfg, dir));
//   OT_ASSIGN_OR_RETURN(osi::Analytics view, osi::DeriveAnalytics(cfg, doc, overlay, query));
//   std::string json = osi::AnalyticsJSON(view);
//
// Nothing here keeps state or takes a lock except AppendMetrics (one lock per overlay file).
#pragma once

#include "core/osi/analytics.h"
#include "core/osi/document.h"
#include "core/osi/generate.h"
#include "core/osi/metrics.h"
#include "core/osi/overlay.h"
