/*
 * Turns a command's reply callback into a future, and offers a blocking form that waits on that
 * future.
 */
#include "dispatch_call.hpp"

#include <memory>
#include <utility>

#include <gtest/gtest.h>

namespace quelt::test {

std::future<dispatch::Answer> start(const dispatch::Dispatcher& dispatcher,
                                    std::string_view command, json::Json args) {
  EXPECT_TRUE(dispatcher.knows(command)) << "no command " << command;
  // Shared with the reply: a task may answer after the caller stopped waiting.
  auto answer = std::make_shared<std::promise<dispatch::Answer>>();
  auto future = answer->get_future();
  // The reply must come once only: a second `set_value` throws.
  dispatcher.dispatch(command, std::move(args),
                      [answer](dispatch::Answer a) { answer->set_value(std::move(a)); });
  return future;
}

dispatch::Answer call(const dispatch::Dispatcher& dispatcher, std::string_view command,
                      json::Json args) {
  // Never returns if the dispatcher just queues its tasks and nobody else runs them.
  return start(dispatcher, command, std::move(args)).get();
}

}  // namespace quelt::test
