// Writing one whole message as a frame: the layout is measured once, the
// length checked against the frame maximum before anything is allocated,
// and then written into one buffer of exactly 4 + L bytes.
#pragma once

#include <new>

#include "base/bytes.h"
#include "base/result.h"
#include "engine/proto/field_sink.h"
#include "engine/proto/frame_error.h"

namespace jeq::engine {

// This thread's record of nested lengths, cleared for each message; its
// memory is kept for the next one unless a large message grew it.
ValueSizes& thread_value_sizes();
void release_large_value_sizes(ValueSizes& sizes);

template <class Layout>
uint64_t measure_message(Layout&& layout) {
  ValueSizes& sizes = thread_value_sizes();
  sizes.clear();
  SizeSink s(&sizes);
  layout(s);
  release_large_value_sizes(sizes);
  return s.size();
}

template <class Layout>
Result<Bytes, FrameError> write_frame(Layout&& layout) {
  ValueSizes& sizes = thread_value_sizes();
  sizes.clear();
  SizeSink measure(&sizes);
  layout(measure);
  const uint64_t len = measure.size();
  auto fits = check_frame_size(len);
  if (!fits.ok()) {
    release_large_value_sizes(sizes);
    return err(fits.take_error());
  }
  Bytes frame;
  try {
    frame.resize(4 + static_cast<size_t>(len));
  } catch (const std::bad_alloc&) {
    release_large_value_sizes(sizes);
    return err(FrameError::io("cannot reserve a frame of " + std::to_string(len) + " bytes"));
  }
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<uint8_t>(len >> (8 * i));
  WireWriter w(frame.data() + 4, frame.data() + frame.size());
  WriteSink write(w, &sizes);
  layout(write);
  if (!w.full() || !sizes.consumed()) fatal("protobuf writer disagrees with its measure");
  release_large_value_sizes(sizes);
  return frame;
}

}  // namespace jeq::engine
