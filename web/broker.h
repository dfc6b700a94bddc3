// The web host's channel to the page while a job runs: progress, message
// boxes and file dialogs become events that the page receives over one
// server-sent event stream, and questions wait for the page's answer.
//
// Conventions:
//  - Events are JSON objects with a "type" ("progress", "message",
//    "question", "dialog", "done", "queue"), numbered in order; a client
//    that reconnects asks for the events after the last number it saw.
//  - A question blocks the asking thread until an answer arrives, until no
//    page is connected for a grace period (answered Cancel), or until the
//    broker is shut down (Cancel).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace rvprep::web {

class Broker {
public:
    // Appends an event; returns its number.
    long post(nlohmann::json event);
    // Events numbered above `after`, waiting up to `wait` for the first one.
    std::deque<std::pair<long, nlohmann::json>> since(long after, std::chrono::milliseconds wait);

    // Posts a question (or dialog) event and waits for its answer. The
    // answer is the JSON the page sent, or nullopt for Cancel.
    std::optional<nlohmann::json> ask(nlohmann::json event);
    // Delivers the page's answer to question `id`; false when none waits.
    bool answer(long id, std::optional<nlohmann::json> value);

    // Pages connected to the event stream.
    void connected();
    void disconnected();
    int clients() const;

    // The questions that wait for an answer, and the number of the last event.
    std::deque<nlohmann::json> pending() const;
    long last() const;

    void shutdown();

    // How long a question waits with no page connected before it is
    // answered Cancel.
    std::chrono::milliseconds grace{5000};

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::pair<long, nlohmann::json>> events_;
    long next_ = 1;
    std::map<long, std::optional<std::optional<nlohmann::json>>> waiting_;
    std::map<long, nlohmann::json> asked_;  // the events of the waiting questions
    int clients_ = 0;
    bool shut_ = false;
};

}  // namespace rvprep::web
