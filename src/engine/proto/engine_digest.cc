/*
 * Serialises the engine configuration into a byte record and hashes it; the subprocess record
 * embeds that digest and adds the worker timeout. The order and encoding of the fields are part of
 * the result, so changing either changes the digests.
 */
#include "engine/proto/engine_digest.h"

namespace jeq::engine {
namespace {

constexpr std::string_view kModuleVersion = "0.5.0";

// Exact nanoseconds: never rounded or saturated.
unsigned __int128 nanos(interp::Duration d) { return static_cast<unsigned __int128>(d.secs) * 1000000000u + d.nanos; }

}  // namespace

interp::Duration worker_timeout(interp::Duration max_duration) {
  // Adding a second to the largest count would wrap to 0, so the longest duration is returned
  // instead. Otherwise 5 s and 250 ns become 6 s and 250 ns.
  if (max_duration.secs == UINT64_MAX) return {UINT64_MAX, 999999999};
  return {max_duration.secs + 1, max_duration.nanos};
}

Bytes engine_config_record(const EngineConfig& config) {
  const EngineBudget& b = config.budget;
  Bytes out;
  put_len_bytes(out, "jeq-tesk-config-v3");
  put_len_bytes(out, kModuleVersion);
  put_len_bytes(out, "tesk-0.0.22");
  put_len_bytes(out, config.virtual_root);
  put_len_bytes(out, config.script_name);
  put_u64(out, b.max_program_bytes);
  // 128 bits are needed because 2^64 - 1 seconds in nanoseconds does not fit in 64.
  put_le(out, nanos(b.max_duration));
  for (uint64_t v : {b.max_recursion_depth, b.max_memory_bytes, b.max_os_calls, b.max_read_bytes, b.max_write_bytes,
                     b.max_io_call_bytes, b.max_path_bytes, b.max_directory_entries, b.max_output_bytes,
                     b.max_result_bytes, b.max_exception_bytes}) {
    put_u64(out, v);
  }
  // The map keeps its keys in ascending byte order.
  put_u64(out, config.environ.size());
  // Ascending keys make the record independent of the order in which variables were added.
  for (const auto& [name, value] : config.environ) {
    put_len_bytes(out, name);
    put_len_bytes(out, value);
  }
  return out;
}

Bytes subprocess_engine_record(const EngineConfig& config) {
  Bytes out;
  put_len_bytes(out, "jeq-tesk-subprocess-v1");
  // Through this digest, any change to the configuration record also reaches the subprocess
  // record.
  const vfs::Digest engine = engine_config_digest(config);
  put_bytes(out, ByteView(engine));
  put_len_bytes(out, "tesk-runtime-0.0.22");
  put_le(out, nanos(worker_timeout(config.budget.max_duration)));
  return out;
}

vfs::Digest engine_config_digest(const EngineConfig& config) {
  return vfs::runtime_config_digest(engine_config_record(config));
}

vfs::Digest subprocess_engine_digest(const EngineConfig& config) {
  return vfs::runtime_config_digest(subprocess_engine_record(config));
}

}  // namespace jeq::engine
