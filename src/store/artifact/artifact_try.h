// Early return of the error of a Result inside the artifact codec.
#pragma once

#include <utility>

#define ARTIFACT_TRY(expr)                                      \
  do {                                                          \
    auto artifact_try_ = (expr);                                \
    if (!artifact_try_.ok()) return err(artifact_try_.error()); \
  } while (0)

// Declares `var` holding the value of a Result, or returns its error.
#define ARTIFACT_TRY_ASSIGN(var, expr)                      \
  auto var##_result = (expr);                               \
  if (!var##_result.ok()) return err(var##_result.error()); \
  auto var = std::move(var##_result).value()
