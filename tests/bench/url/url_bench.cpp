// Parsing a cabinet URL and serialising its origin: the work the cabinet's navigation rule does on
// every top-level navigation.
#include "base/url/url.h"

#include <benchmark/benchmark.h>

namespace {

// The port 18443 is not the https default of 443, so it is part of the serialised origin, while
// path, query and fragment are not.
constexpr std::string_view cabinet_url = "https://localhost:18443/app/?tab=limits&page=2#limits";

void parse_and_serialize_origin(benchmark::State& state)
{
    for (auto _ : state) {
        auto url = zorv::url::parse(cabinet_url);
        auto origin = url->origin().serialize();
        // Keeps the compiler from dropping work whose result is otherwise unused.
        benchmark::DoNotOptimize(origin);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(parse_and_serialize_origin);

void parse_only(benchmark::State& state)
{
    for (auto _ : state) {
        auto url = zorv::url::parse(cabinet_url);
        benchmark::DoNotOptimize(url);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(parse_only);

void parse_idn_host(benchmark::State& state)
{
    for (auto _ : state) {
        // The non-ASCII host adds the IDNA step: its first label becomes xn--mnchen-3ya, which the
        // plain localhost URL does not need.
        auto url = zorv::url::parse("https://m\u00FCnchen.example:18443/app/?tab=limits#limits");
        benchmark::DoNotOptimize(url);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(parse_idn_host);

} // namespace
