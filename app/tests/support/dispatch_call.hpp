// Calling the backend's commands from a test: one command through a dispatcher, its answer
// awaited, whether the dispatcher runs tasks at once or on a pool.
#pragma once

#include <future>
#include <string_view>

#include <nlohmann/json.hpp>

#include "dispatch/dispatcher.hpp"
#include "json/json.hpp"

namespace quelt::test {

// Starts one command; the future holds its answer once one arrives, from any thread. The command
// must be one the dispatcher knows (the test fails otherwise).
std::future<dispatch::Answer> start(const dispatch::Dispatcher& dispatcher,
                                    std::string_view command,
                                    json::Json args = json::Json::object());

// Calls one command and waits for its answer.
dispatch::Answer call(const dispatch::Dispatcher& dispatcher, std::string_view command,
                      json::Json args = json::Json::object());

}  // namespace quelt::test
