/*
 * Keeps a numbered log of JSON events and a table of open questions under one mutex, with one
 * condition variable that wakes both kinds of waiter. Posting appends to the log and wakes the
 * threads blocked in since(), which copy out what is newer than their number. A thread in ask()
 * logs its question and sleeps on its slot until answer() fills it, no page has been connected for
 * the grace period, or shutdown() is called.
 */
#include "broker.h"

namespace rvprep::web {

namespace {
constexpr size_t kKeptEvents = 2000;  // enough for a reconnecting page; older ones are dropped
}

long Broker::post(nlohmann::json event) {
    std::lock_guard<std::mutex> lock(m_);
    const long id = next_++;
    event["seq"] = id;
    events_.emplace_back(id, std::move(event));
    while (events_.size() > kKeptEvents) events_.pop_front();
    cv_.notify_all();
    return id;
}

std::deque<std::pair<long, nlohmann::json>> Broker::since(long after, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait_for(lock, wait, [&] { return shut_ || (!events_.empty() && events_.back().first > after); });
    std::deque<std::pair<long, nlohmann::json>> out;
    for (const auto& e : events_)
        if (e.first > after) out.push_back(e);
    return out;
}

std::optional<nlohmann::json> Broker::ask(nlohmann::json event) {
    std::unique_lock<std::mutex> lock(m_);
    const long id = next_++;
    event["seq"] = id;
    event["question_id"] = id;
    events_.emplace_back(id, event);
    while (events_.size() > kKeptEvents) events_.pop_front();
    waiting_[id];
    asked_[id] = event;
    cv_.notify_all();
    auto alone_since = std::chrono::steady_clock::now();
    while (true) {
        // The slot has two layers: outer empty means still open, outer set around an empty inner
        // value means answered Cancel.
        auto& slot = waiting_[id];
        if (slot.has_value()) {
            std::optional<nlohmann::json> value = *slot;
            waiting_.erase(id);
            asked_.erase(id);
            return value;
        }
        if (shut_) break;
        // A connected page restarts the clock, so only an unbroken absence counts: gone 3 s, back,
        // then gone 4 s stays under the 5 s grace.
        if (clients_ > 0) alone_since = std::chrono::steady_clock::now();
        else if (std::chrono::steady_clock::now() - alone_since >= grace) break;
        // The 100 ms limit is needed because nothing signals that the grace period has run out.
        cv_.wait_for(lock, std::chrono::milliseconds(100));
    }
    waiting_.erase(id);
    asked_.erase(id);
    nlohmann::json gone{{"type", "answered"}, {"question_id", id}, {"answer", "cancel"}};
    const long seq = next_++;
    gone["seq"] = seq;
    events_.emplace_back(seq, gone);
    cv_.notify_all();
    return std::nullopt;
}

bool Broker::answer(long id, std::optional<nlohmann::json> value) {
    std::lock_guard<std::mutex> lock(m_);
    auto it = waiting_.find(id);
    // The first answer wins; a second page's late one gets false.
    if (it == waiting_.end() || it->second.has_value()) return false;
    it->second = std::move(value);
    cv_.notify_all();
    return true;
}

void Broker::connected() {
    std::lock_guard<std::mutex> lock(m_);
    ++clients_;
    cv_.notify_all();
}

void Broker::disconnected() {
    std::lock_guard<std::mutex> lock(m_);
    --clients_;
    cv_.notify_all();
}

int Broker::clients() const {
    std::lock_guard<std::mutex> lock(m_);
    return clients_;
}

std::deque<nlohmann::json> Broker::pending() const {
    std::lock_guard<std::mutex> lock(m_);
    std::deque<nlohmann::json> out;
    for (const auto& q : asked_) out.push_back(q.second);
    return out;
}

long Broker::last() const {
    std::lock_guard<std::mutex> lock(m_);
    return next_ - 1;
}

void Broker::shutdown() {
    std::lock_guard<std::mutex> lock(m_);
    shut_ = true;
    cv_.notify_all();
}

}  // namespace rvprep::web
