// The fuzzer's checks of the deep run's source layout: the end rules and --like hold on
// any input, and the layout reads a bounded part of it.
#pragma once

#include "WavFixture.h"

/// Decides the layout of source (held in memory) alone and, with itself as the good file,
/// of a copy whose header is zeroed; aborts when a decision breaks a rule.
void CheckSourceLayout(const Bytes& source);
