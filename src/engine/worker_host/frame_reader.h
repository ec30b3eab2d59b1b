// The reader thread of a worker: it reads the worker's standard output
// frame by frame, refuses a frame longer than the frame maximum before
// reading its body and one longer than its kind's cap before decoding it,
// and hands each decoded event (or the one item that ends the stream) to
// the worker's event channel. The limits are read afresh for every frame.
// It ends after its terminal item, when the channel's receiver is gone, or
// when its stop descriptor becomes readable, closing the descriptors it owns.
#pragma once

#include <memory>

#include "base/fd.h"
#include "engine/worker_host/event_channel.h"
#include "engine/worker_host/worker_limits.h"

namespace jeq::engine {

void run_frame_reader(EventSender events, std::shared_ptr<const WorkerLimits> limits, Fd worker_stdout, Fd stop);

}  // namespace jeq::engine
