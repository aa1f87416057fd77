#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace korvane::bench {

// Heap allocations made by this process so far (every operator new).
uint64_t allocationCount();

// Measures allocations across the benchmark loop and reports them per iteration as "allocs/iter".
class AllocationScope {
 public:
  explicit AllocationScope(benchmark::State& state) : state_(state), start_(allocationCount()) {}
  ~AllocationScope() {
    const auto iterations = static_cast<double>(state_.iterations());
    state_.counters["allocs/iter"] =
        iterations > 0 ? static_cast<double>(allocationCount() - start_) / iterations : 0.0;
  }
  AllocationScope(const AllocationScope&) = delete;
  AllocationScope& operator=(const AllocationScope&) = delete;

 private:
  benchmark::State& state_;
  uint64_t start_;
};

}  // namespace korvane::bench
