/*
 * Blocks the calling thread for the requested milliseconds using the standard thread sleep.
 */
#include "Sleeper.h"

#include <chrono>
#include <thread>

void RealSleeper::Sleep(unsigned milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
