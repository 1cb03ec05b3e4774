#include "blocks/blocks.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace quelt::blocks {

std::expected<void, Error> FileSource::stream(const BlockOperation& operation) {
  return wav::stream_f32(path_, info_, operation);
}

namespace {

// Thrown through the stream by the reader once no pass is left to take its blocks.
struct NobodyListening {};

// Threads that read and decode a shared read's blocks, the reader's own thread included.
constexpr std::size_t reader_threads = 4;

// Bytes held by the queues of every shared read, now and at most.
std::atomic<std::uint64_t> queued_now{0};
std::atomic<std::uint64_t> queued_peak{0};

void count_queued(std::int64_t change) {
  const std::uint64_t now =
      queued_now.fetch_add(static_cast<std::uint64_t>(change)) + static_cast<std::uint64_t>(change);
  std::uint64_t peak = queued_peak.load();
  while (now > peak && !queued_peak.compare_exchange_weak(peak, now)) {
  }
}

// A ring of decoded blocks that every pass takes in order. Block n lives in slot n % depth until
// every pass still listening has taken it; with no slots, block n stays where the source holds
// it until every pass still listening has taken it.
class Broadcast {
 public:
  Broadcast(std::size_t passes, std::size_t depth)
      : slots_(depth), taken_(passes, 0), listening_(passes, true) {}
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;
  ~Broadcast() { count_queued(-static_cast<std::int64_t>(held_bytes_)); }

  // Room for the next block in its slot, once every pass still listening has taken the block the
  // slot held: the reader decodes the block there, then publishes it.
  std::span<float> claim(std::size_t samples) {
    std::unique_lock lock(mutex_);
    const std::uint64_t index = produced_;
    changed_.wait(lock, [&] { return slot_free(index) || nobody_listening(); });
    if (nobody_listening()) throw NobodyListening{};
    lock.unlock();
    // No other thread touches a slot that is not yet published.
    Slot& slot = slots_[index % slots_.size()];
    if (slot.room < samples) {
      const std::size_t grown = (samples - slot.room) * sizeof(float);
      // Left uninitialised: the block is written over it.
      slot.samples = std::make_unique_for_overwrite<float[]>(samples);
      slot.room = samples;
      held_bytes_ += grown;
      count_queued(static_cast<std::int64_t>(grown));
    }
    return {slot.samples.get(), samples};
  }

  // Hands out the block the reader wrote into the room `claim` gave it last.
  void publish_claimed(std::span<const float> block) {
    {
      const std::lock_guard lock(mutex_);
      slots_[produced_ % slots_.size()].block = block;
      ++produced_;
    }
    changed_.notify_all();
  }

  // Copies the next block into its slot and hands it out; in place, hands it out and waits until
  // every pass has taken it.
  void publish(std::span<const float> block) {
    if (slots_.empty()) {
      publish_in_place(block);
      return;
    }
    const std::span<float> room = claim(block.size());
    std::ranges::copy(block, room.begin());
    publish_claimed(room);
  }

  // The end of the stream: no more blocks, then `result`.
  void finish(std::expected<void, Error> result) {
    {
      const std::lock_guard lock(mutex_);
      end_ = std::move(result);
    }
    changed_.notify_all();
  }

  // Hands pass `pass` every block in order, then the stream's end.
  std::expected<void, Error> take_all(std::size_t pass, const BlockOperation& operation) {
    for (;;) {
      std::unique_lock lock(mutex_);
      const std::uint64_t index = taken_[pass];
      changed_.wait(lock, [&] { return produced_ > index || end_.has_value(); });
      if (produced_ <= index) return *end_;
      const std::span<const float> block =
          slots_.empty() ? current_ : slots_[index % slots_.size()].block;
      lock.unlock();
      operation(block);
      lock.lock();
      ++taken_[pass];
      lock.unlock();
      changed_.notify_all();
    }
  }

  // The pass takes no more blocks: the reader stops waiting for it.
  void stop_listening(std::size_t pass) {
    {
      const std::lock_guard lock(mutex_);
      listening_[pass] = false;
    }
    changed_.notify_all();
  }

 private:
  void publish_in_place(std::span<const float> block) {
    std::unique_lock lock(mutex_);
    if (nobody_listening()) throw NobodyListening{};
    current_ = block;
    const std::uint64_t index = produced_++;
    changed_.notify_all();
    // The block must outlive every pass's use of it.
    changed_.wait(lock, [&] { return slot_free(index); });
  }

  // Whether block `index` may take its slot: every pass still listening has taken the block
  // that held it before. In place, whether every pass still listening has taken block `index`.
  bool slot_free(std::uint64_t index) const {
    for (std::size_t pass = 0; pass < taken_.size(); ++pass) {
      if (listening_[pass] && taken_[pass] + slots_.size() <= index) return false;
    }
    return true;
  }
  bool nobody_listening() const {
    return std::none_of(listening_.begin(), listening_.end(), [](bool b) { return b; });
  }

  struct Slot {
    std::unique_ptr<float[]> samples;
    std::size_t room = 0;            // samples
    std::span<const float> block{};  // the block published from it last
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  std::span<const float> current_{};  // the block handed out in place
  std::size_t held_bytes_ = 0;        // by the slots
  std::vector<std::uint64_t> taken_;  // blocks each pass has finished with
  std::vector<bool> listening_;
  std::uint64_t produced_ = 0;
  std::optional<std::expected<void, Error>> end_;
};

// A pass's view of the shared read: the shared blocks once, a read of its own after that.
class SharedSource final : public Source {
 public:
  SharedSource(Broadcast& broadcast, std::size_t pass, Source& upstream)
      : broadcast_(broadcast), pass_(pass), upstream_(upstream) {}

  std::expected<void, Error> stream(const BlockOperation& operation) override {
    if (used_) return upstream_.stream(operation);
    used_ = true;
    auto result = broadcast_.take_all(pass_, operation);
    broadcast_.stop_listening(pass_);
    return result;
  }

 private:
  Broadcast& broadcast_;
  std::size_t pass_;
  Source& upstream_;  // streamed by the reader, and for a second stream
  bool used_ = false;
};

// Runs every pass on a thread of its own over the blocks `read` publishes on the calling thread,
// as `run_shared` describes; `upstream` streams a pass's second stream.
void run_passes(Source& upstream, std::span<const Pass> passes, std::size_t queue_blocks,
                const std::function<std::expected<void, Error>(Broadcast&)>& read) {
  Broadcast broadcast(passes.size(), queue_blocks);
  std::vector<std::exception_ptr> failures(passes.size());
  std::exception_ptr reader_failure;
  {
    std::vector<std::jthread> threads;
    threads.reserve(passes.size());
    try {
      for (std::size_t i = 0; i < passes.size(); ++i) {
        threads.emplace_back([&, i] {
          SharedSource source(broadcast, i, upstream);
          try {
            passes[i](source);
          } catch (...) {
            failures[i] = std::current_exception();
          }
          broadcast.stop_listening(i);
        });
      }
      broadcast.finish(read(broadcast));
    } catch (const NobodyListening&) {
      broadcast.finish({});
    } catch (...) {
      // The passes already running must see an end before they are joined.
      reader_failure = std::current_exception();
      broadcast.finish(std::unexpected(Error("the shared read stopped")));
    }
  }  // joins the passes
  if (reader_failure) std::rethrow_exception(reader_failure);
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace

std::size_t queue_blocks_within(std::size_t block_bytes, std::size_t budget) {
  if (block_bytes == 0) return default_queue_blocks;
  return std::clamp<std::size_t>(budget / block_bytes, 1, default_queue_blocks);
}

void run_shared(const std::filesystem::path& path, const wav::WavInfo& info,
                std::span<const Pass> passes) {
  const std::size_t block_bytes =
      static_cast<std::size_t>(wav::block_frames) * info.channels * sizeof(float);
  run_shared(path, info, passes, queue_blocks_within(block_bytes));
}

void run_shared(const std::filesystem::path& path, const wav::WavInfo& info,
                std::span<const Pass> passes, std::size_t queue_blocks) {
  FileSource file(path, info);
  if (queue_blocks == in_place) {
    run_shared(file, passes, queue_blocks);
    return;
  }
  // The reader decodes each block straight into its slot of the queue, with a few threads of its
  // own: it feeds every pass, so a block that reaches the queue late holds them all up.
  pool::Team readers(std::min<std::size_t>(reader_threads, pool::available_parallelism()));
  run_passes(file, passes, queue_blocks, [&](Broadcast& broadcast) {
    return wav::stream_f32_into(
        path, info, readers, [&](std::size_t samples) { return broadcast.claim(samples); },
        [&](std::span<const float> block) { broadcast.publish_claimed(block); });
  });
}

std::uint64_t queued_bytes_peak() {
  return queued_peak.load();
}

void reset_queued_bytes_peak() {
  queued_peak.store(queued_now.load());
}

void run_shared(Source& upstream, std::span<const Pass> passes, std::size_t queue_blocks) {
  run_passes(upstream, passes, queue_blocks, [&](Broadcast& broadcast) {
    return upstream.stream([&](std::span<const float> block) { broadcast.publish(block); });
  });
}

}  // namespace quelt::blocks
