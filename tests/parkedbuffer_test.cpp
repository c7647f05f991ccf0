// The internet layer's parked-bytes buffer against a plain queue of bytes:
// whatever the sizes of the parks and takes, bytes leave in arrival order and
// none is lost or repeated.
#include "inet/parkedbuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>

namespace {

TEST(ParkedBufferTest, TakesBytesInArrivalOrderWhateverTheSizes)
{
    std::mt19937 random(20261216);
    inet::ParkedBuffer buffer;
    std::deque<char> expected;
    unsigned char next = 0;
    for (int step = 0; step < 20000; ++step) {
        if (random() % 2 == 0) {
            std::string bytes(random() % 5000, '\0');
            for (char& byte : bytes)
                byte = static_cast<char>(next++);
            buffer.Park(bytes.data(), bytes.size());
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        } else {
            std::string out(random() % 6000, '\0');
            const std::size_t taken = buffer.Take(out.data(), out.size());
            ASSERT_EQ(taken, std::min(out.size(), expected.size())) << "step " << step;
            ASSERT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(taken),
                                   expected.begin()))
                << "step " << step;
            expected.erase(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(taken));
        }
        ASSERT_EQ(buffer.Size(), expected.size()) << "step " << step;
    }
}

} // namespace
