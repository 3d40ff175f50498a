#include "main/config_thread.h"

#include "main/texts.h"

#include <cstdio>
#include <pthread.h>

namespace zorv::app {

namespace {

constexpr std::size_t stack_size = 8 * 1024 * 1024;

struct Job {
    std::optional<shell::Config> config;
};

void* run(void* data)
{
    auto& job = *static_cast<Job*>(data);
    auto loaded = shell::load_config();
    if (!loaded.ok()) {
        auto text = loaded.error().text();
        std::fprintf(stderr, "%.*s\n", int(text.size()), text.data());
        return nullptr;
    }
    job.config = std::move(loaded.value());
    return nullptr;
}

} // namespace

std::optional<shell::Config> build_configuration()
{
    Job job;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return std::nullopt;
    pthread_t thread;
    bool started = pthread_attr_setstacksize(&attributes, stack_size) == 0 &&
        pthread_create(&thread, &attributes, run, &job) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) {
        std::fprintf(stderr, "%s\n", texts::configuration_thread_failed);
        return std::nullopt;
    }
    pthread_join(thread, nullptr);
    return std::move(job.config);
}

} // namespace zorv::app
