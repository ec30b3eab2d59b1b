// The static signature records of every native callable that binds its
// arguments with bind_native_args, one per callable (strftime is shared by
// date, time and datetime).
#pragma once

#include <span>

#include "interp/args/signature.h"

namespace jeq::interp {

// Builtin functions and builtin type constructors.
extern const NativeSignature kMapSignature;
// These declarations show that the objects exist but not their values, so other source files can
// take their address or read them at run time but cannot use them in constant expressions.
extern const NativeSignature kPowSignature;
// The definitions are constexpr and so need no start-up code: the records are already filled in
// when the static initialisers of other files run.
extern const NativeSignature kSumSignature;
extern const NativeSignature kZipSignature;
extern const NativeSignature kNextSignature;
extern const NativeSignature kOpenSignature;
extern const NativeSignature kPrintSignature;
extern const NativeSignature kRoundSignature;
extern const NativeSignature kMaxSignature;
extern const NativeSignature kMinSignature;
extern const NativeSignature kReversedSignature;
extern const NativeSignature kStrSignature;
extern const NativeSignature kIntSignature;
extern const NativeSignature kBytesSignature;
extern const NativeSignature kDictSignature;
extern const NativeSignature kIterSignature;
extern const NativeSignature kDequeSignature;
// The three records from here carry the same name string, "function", so code that needs to tell
// them apart must go by the address of the record.
extern const NativeSignature kDateSignature;
extern const NativeSignature kTimeSignature;
extern const NativeSignature kDateTimeSignature;
extern const NativeSignature kTimedeltaSignature;
extern const NativeSignature kTimezoneSignature;

// Methods of builtin types.
extern const NativeSignature kStrEncodeSignature;
// Python names repeat across types: rsplit belongs to a str and a bytes record, and "replace" is
// the name in six records. The type in the constant's name is what keeps them apart.
extern const NativeSignature kStrRsplitSignature;
extern const NativeSignature kStrReplaceSignature;
extern const NativeSignature kStrExpandtabsSignature;
extern const NativeSignature kStrSplitlinesSignature;
extern const NativeSignature kStrSplitSignature;
extern const NativeSignature kBytesHexSignature;
// Separate from the str record although both specs are equal at present, so one type can change
// without the other.
extern const NativeSignature kBytesSplitSignature;
extern const NativeSignature kBytesDecodeSignature;
extern const NativeSignature kBytesRsplitSignature;
extern const NativeSignature kBytesReplaceSignature;
extern const NativeSignature kBytesSplitlinesSignature;
extern const NativeSignature kDequeInsertSignature;
extern const NativeSignature kDequeRotateSignature;
extern const NativeSignature kDequeIndexSignature;
extern const NativeSignature kDictUpdateSignature;
extern const NativeSignature kListSortSignature;
// Belongs to the method of a compiled pattern; the module function re.sub has kReSubSignature. The
// two take different parameters, so one cannot stand in for the other.
extern const NativeSignature kPatternSubSignature;
extern const NativeSignature kPatternSplitSignature;
extern const NativeSignature kMatchGroupdictSignature;
extern const NativeSignature kDateReplaceSignature;
extern const NativeSignature kTimeReplaceSignature;
extern const NativeSignature kTimeIsoformatSignature;
extern const NativeSignature kDateTimeReplaceSignature;
extern const NativeSignature kDateTimeNowSignature;
// Because three types bind with this one record, a change to its parameters or error style reaches
// all of them.
extern const NativeSignature kStrftimeSignature;
extern const NativeSignature kPathMkdirSignature;
extern const NativeSignature kNamedtupleSignature;
extern const NativeSignature kDataclassSignature;

// Module functions.
extern const NativeSignature kDataclassWrapSignature;
// For this function, is_normalized and name, the two name strings differ: a dotted one and a short
// one.
extern const NativeSignature kNormalizeSignature;
extern const NativeSignature kIsNormalizedSignature;
extern const NativeSignature kUnicodeNameSignature;
extern const NativeSignature kFspathSignature;
extern const NativeSignature kOsRemoveSignature;
extern const NativeSignature kOsUnlinkSignature;
extern const NativeSignature kOsRmdirSignature;
extern const NativeSignature kOsRenameSignature;
// Renames a file, so despite the shared name it has nothing in common with the text and date
// replace records above.
extern const NativeSignature kOsReplaceSignature;
extern const NativeSignature kOsStatSignature;
extern const NativeSignature kOsMkdirSignature;
extern const NativeSignature kOsListdirSignature;
extern const NativeSignature kOsMakedirsSignature;
// The re records from here take the pattern as their first value, in contrast to the Pattern
// methods above.
extern const NativeSignature kReMatchSignature;
extern const NativeSignature kReSearchSignature;
extern const NativeSignature kReFullmatchSignature;
extern const NativeSignature kReFindallSignature;
extern const NativeSignature kReFinditerSignature;
extern const NativeSignature kReSplitSignature;
extern const NativeSignature kReSubSignature;
extern const NativeSignature kReCompileSignature;
extern const NativeSignature kReEscapeSignature;
extern const NativeSignature kJsonDumpsSignature;
extern const NativeSignature kJsonLoadsSignature;
extern const NativeSignature kIscloseSignature;
extern const NativeSignature kA85decodeSignature;
extern const NativeSignature kA85encodeSignature;
extern const NativeSignature kB16decodeSignature;
// The base64 decoders do not share one parameter list: the options differ by alphabet, so each has
// its own record.
extern const NativeSignature kB32decodeSignature;
extern const NativeSignature kB32hexdecodeSignature;
extern const NativeSignature kB64decodeSignature;
extern const NativeSignature kB64encodeSignature;
extern const NativeSignature kB85encodeSignature;
extern const NativeSignature kB85decodeSignature;
extern const NativeSignature kB16encodeSignature;
extern const NativeSignature kB32encodeSignature;
extern const NativeSignature kB32hexencodeSignature;
extern const NativeSignature kZ85decodeSignature;
extern const NativeSignature kZ85encodeSignature;
extern const NativeSignature kDecodebytesSignature;
extern const NativeSignature kEncodebytesSignature;
// Takes a single value, unlike kB64decodeSignature, which also has altchars and validate.
extern const NativeSignature kUrlsafeB64decodeSignature;
extern const NativeSignature kUrlsafeB64encodeSignature;
extern const NativeSignature kStandardB64decodeSignature;
extern const NativeSignature kStandardB64encodeSignature;
extern const NativeSignature kB2aHexSignature;
// Has the same parameters as kB2aHexSignature under another name.
extern const NativeSignature kHexlifySignature;
extern const NativeSignature kA2bBase64Signature;
extern const NativeSignature kB2aBase64Signature;
extern const NativeSignature kCrc32Signature;
extern const NativeSignature kReduceSignature;
extern const NativeSignature kIsliceSignature;
extern const NativeSignature kStarmapSignature;
extern const NativeSignature kPairwiseSignature;
extern const NativeSignature kDropwhileSignature;
extern const NativeSignature kTakewhileSignature;
extern const NativeSignature kFilterfalseSignature;
extern const NativeSignature kCycleSignature;
extern const NativeSignature kRepeatSignature;
extern const NativeSignature kCompressSignature;
extern const NativeSignature kCountSignature;
// A record added after this one also needs its definition, an entry in the list behind
// all_native_signatures and a higher count in the assertion there.
extern const NativeSignature kGatherSignature;

// Every record, for the checks that go over all of them.
std::span<const NativeSignature* const> all_native_signatures();

}  // namespace jeq::interp
