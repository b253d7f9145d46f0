// Whole scans to any number of consumers, each at its own pace, and one stream at a time.
#include "acquisition/MessageQueue.h"
#include "acquisition/ScanFanout.h"
#include "acquisition/Stream.h"
#include "tests/fakes/FakeKalvex.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

using namespace voltview;
using fake_kalvex::calls;

namespace {

using Queue = ScanQueue<std::uint16_t>;

// Scan s of `channels` samples, each naming its channel and scan, handed over in pieces of `piece` samples
// as a library's blocks cut it.
void handOver(ScanFanout<std::uint16_t> &fanout, std::uint64_t first, std::uint64_t count, int channels,
              int piece) {
    for (std::uint64_t s = first; s < first + count; ++s) {
        fanout.beginScan(s, channels);
        for (int at = 0; at < channels; at += piece) {
            std::vector<std::uint16_t> samples;
            for (int c = at; c < std::min(channels, at + piece); ++c)
                samples.push_back(static_cast<std::uint16_t>(c * 1000 + s));
            fanout.put(at, samples.data(), samples.size());
        }
        fanout.endScan(s, static_cast<double>(s));
    }
}

// Takes what waits in `queue`: the scans' indices, each checked whole.
std::vector<std::uint64_t> drain(Queue &queue) {
    std::vector<std::uint64_t> indices;
    for (Queue::Run run = queue.oldest(); run.count > 0; run = queue.oldest()) {
        for (std::size_t i = 0; i < run.count; ++i) {
            for (int c = 0; c < queue.channels(); ++c)
                EXPECT_EQ(
                    run.samples[i * static_cast<std::size_t>(queue.channels()) + static_cast<std::size_t>(c)],
                    c * 1000 + run.indices[i]);
            indices.push_back(run.indices[i]);
        }
        queue.release(run.count);
    }
    return indices;
}

std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t end) {
    std::vector<std::uint64_t> r(end - first);
    std::iota(r.begin(), r.end(), first);
    return r;
}

} // namespace

// Three consumers of different depths: each gets every scan it has room for, and a full one drops and counts
// its own losses without costing the others any.
TEST(ScanFanout, EachConsumerReadsAtItsOwnPaceAndCountsItsOwnDrops) {
    ScanFanout<std::uint16_t> fanout;
    auto deep = std::make_shared<Queue>(64, 100);
    auto shallow = std::make_shared<Queue>(64, 4);
    auto firstHalf = std::make_shared<Queue>(32, 100); // takes the first 32 channels of each scan
    for (const auto &q : {deep, shallow, firstHalf})
        ASSERT_TRUE(fanout.attach(q));
    handOver(fanout, 0, 10, 64, 7);
    EXPECT_EQ(drain(*deep), range(0, 10));
    EXPECT_EQ(drain(*firstHalf), range(0, 10));
    EXPECT_EQ(drain(*shallow), range(0, 4)) << "the slow consumer kept what it had room for";
    EXPECT_EQ(shallow->dropped(), 6u);
    EXPECT_EQ(deep->dropped(), 0u);
    handOver(fanout, 10, 2, 64, 64);
    EXPECT_EQ(drain(*shallow), range(10, 12)) << "and takes scans again once it has read";
}

TEST(ScanFanout, AttachingAndDetachingTakeEffectAtAScansStart) {
    ScanFanout<std::uint16_t> fanout;
    EXPECT_FALSE(fanout.busy());
    auto early = std::make_shared<Queue>(16, 100);
    auto late = std::make_shared<Queue>(16, 100);
    ASSERT_TRUE(fanout.attach(early));
    EXPECT_TRUE(fanout.busy());
    fanout.beginScan(0, 16);
    ASSERT_TRUE(fanout.attach(late));
    fanout.put(0, std::vector<std::uint16_t>(16, 0).data(), 16);
    fanout.endScan(0, 0.0);
    handOver(fanout, 1, 2, 16, 16);
    EXPECT_EQ(drain(*late), range(1, 3)) << "not the scan that had begun";
    fanout.beginScan(3, 16);
    fanout.detach(early.get());
    fanout.put(0, std::vector<std::uint16_t>(16, 3000).data(), 16);
    fanout.endScan(3, 3.0);
    handOver(fanout, 4, 1, 16, 16);
    EXPECT_EQ(early->oldest().count, 4u) << "the scan that had begun is completed, no later one comes";
    EXPECT_EQ(late->oldest().count, 2u);
}

TEST(ScanFanout, AScanOfFewerChannelsThanAQueueWantsIsNotGivenToIt) {
    ScanFanout<std::uint16_t> fanout;
    auto wide = std::make_shared<Queue>(64, 10);
    ASSERT_TRUE(fanout.attach(wide));
    handOver(fanout, 0, 3, 32, 32);
    EXPECT_EQ(wide->oldest().count, 0u);
    EXPECT_EQ(wide->dropped(), 0u);
}

TEST(ScanFanout, HoldsAsManyConsumersAsItHasRoomFor) {
    ScanFanout<std::uint16_t> fanout;
    std::vector<std::shared_ptr<Queue>> queues;
    for (std::size_t i = 0; i < ScanFanout<std::uint16_t>::MaxConsumers; ++i) {
        queues.push_back(std::make_shared<Queue>(4, 4));
        EXPECT_TRUE(fanout.attach(queues.back()));
    }
    EXPECT_FALSE(fanout.attach(std::make_shared<Queue>(4, 4)));
    fanout.detach(queues.front().get());
    EXPECT_TRUE(fanout.attach(std::make_shared<Queue>(4, 4)));
}

// The library's callback carries no context, so it serves one stream: a second one is refused before any
// device call, and may start once the first has ended.
TEST(Stream, ASecondStreamIsRefusedWhileOneRuns) {
    fake_kalvex::reset();
    DeviceSession firstSession(OnlyDevice);
    DeviceSession secondSession(OnlyDevice);
    Stream first(firstSession);
    Stream second(secondSession);
    ASSERT_FALSE(first.start(std::nullopt));
    calls().clear();
    EXPECT_EQ(second.start(std::nullopt), (DeviceFailure{Operation::ADC_BulkContinuousCallbackStart, 170}));
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(second.isRunning());
    first.stop();
    EXPECT_FALSE(second.start(std::nullopt));
    EXPECT_TRUE(second.isRunning());
    second.stop();
}

// The end of a stream is never lost, not even when the hand-off is full, and comes after every message
// posted before it.
TEST(MessageQueue, TheEndArrivesWhenTheRingIsFullAndComesLast) {
    MessageQueue queue;
    for (std::size_t i = 0; i < MessageQueue::Capacity + 10; ++i)
        queue.post(MessageQueue::ScanData);
    EXPECT_EQ(queue.lost(), 10u);
    EXPECT_TRUE(queue.post(MessageQueue::StreamEnd));
    EXPECT_EQ(queue.lost(), 10u);
    std::size_t data = 0;
    std::optional<MessageQueue::Message> message;
    while ((message = queue.take()) && *message == MessageQueue::ScanData)
        ++data;
    EXPECT_EQ(data, MessageQueue::Capacity);
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, MessageQueue::StreamEnd);
    EXPECT_FALSE(queue.take()) << "once";
    EXPECT_TRUE(queue.trySleep());
}
