// The decoders of the kind messages with payloads of their own (not part of
// the public surface): each reads its message, checks it and converts it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/proto/conversion_error.h"
#include "engine/proto/value_codec.h"

namespace jeq::engine::value_decode {

using Pairs = std::vector<interp::TeskPair>;

// Gives false every time, since WireReader::fail does, so a decoder can end with "return
// fail_with(r, e)". If the reader has failed before, the earlier error stays and this one is
// dropped.
inline bool fail_with(WireReader& r, const ConversionError& e) { return r.fail(e.display()); }
bool check_range(WireReader& r, std::string_view field, int64_t v, int64_t low, int64_t high);

bool merge_pair_list(WireReader& r, const WireKey& k, uint32_t budget, Pairs& pairs);

// Here and in the decoders below, k is a key the caller has already read from r, so r stands at
// the payload. The budget counts the nesting levels left: WireReader::open fails when it is 0 and
// otherwise hands back budget - 1, which is what fields inside the message must be read with.
bool decode_big_int(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskBigInt& out);
bool decode_date(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskDate& out);
bool decode_time(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskTime& out);
bool decode_date_time(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskDateTime& out);
bool decode_time_delta(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskTimeDelta& out);
bool decode_exception_value(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskExceptionValue& out);
bool decode_type(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskType& out);
bool decode_class_instance(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskClassInstance& out);
bool decode_function(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskFunction& out);
bool decode_file_handle(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskFileHandle& out);
bool decode_cycle(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskCycle& out);

}  // namespace jeq::engine::value_decode
