/*
 * Defines the signature records of the native callables as compile-time constants and lists them
 * for checks that walk the whole set. Each record is built by native_signature from two name
 * strings, a parameter spec in the style of a Python signature, an error style and, for some,
 * flags. In a spec "?" marks an optional parameter, names before "/" also carry "°", and names
 * after "*" or "*args" are keyword-only. The header must be included before the definitions: its
 * extern declarations give these constexpr objects external linkage, which they would otherwise
 * lack.
 */
#include "interp/args/records.h"

namespace jeq::interp {

using enum ArgErrorStyle;

// Builtin functions and builtin type constructors.
constexpr NativeSignature kMapSignature = native_signature("", "map", "function°, first_iterable°, /, *args", Native);
// Here "°" stands on each name although the spec has no "/"; bytes.hex is written the same way.
// Both carry kKeywordsUnsupported, which gather has too.
constexpr NativeSignature kPowSignature =
    native_signature("", "pow", "base°, exp°, modulus?°", Named, kCheckTotalCount | kKeywordsUnsupported);
// The "/" splits the two parameters: sum(x, start=1) can name start, while iterable can only be
// given by position.
constexpr NativeSignature kSumSignature = native_signature("", "sum", "iterable°, /, start?", Native, kCheckTotalCount);
// A name after *args is keyword-only without a "*" of its own, so zip(a, b, c) collects three
// iterables and strict must be named.
constexpr NativeSignature kZipSignature = native_signature("", "zip", "*args, strict?", Native);
// The Positional style goes with specs that end in "/", where no parameter can be given by name.
constexpr NativeSignature kNextSignature = native_signature("", "next", "iterator°, default?°, /", Positional);
// The order of the names is part of the contract, since each of them may be given by position:
// open(p, "r", 1) fills file, mode and buffering.
constexpr NativeSignature kOpenSignature =
    native_signature("", "open", "file, mode?, buffering?, encoding?, errors?, newline?, closefd?, opener?", Native);
constexpr NativeSignature kPrintSignature = native_signature("", "print", "*args, sep?, end?, file?, flush?", Native);
// Leaving out ndigits matters to the result: in Python round(2.5) gives an int, while round(2.5,
// 0) gives a float.
constexpr NativeSignature kRoundSignature = native_signature("", "round", "number, ndigits?", Named, kCheckTotalCount);
// No parameter is required here, because *args has to take both forms of the call: one iterable,
// as in max(items), or several values, as in max(1, 2, 3). The record by itself therefore does not
// demand a value.
constexpr NativeSignature kMaxSignature = native_signature("", "max", "*args, key?, default?", Native);
constexpr NativeSignature kMinSignature = native_signature("", "min", "*args, key?, default?", Native);
constexpr NativeSignature kReversedSignature = native_signature("", "reversed", "sequence°, /", Positional);
// Only this record and the one for int carry kPositionalFastCheck, in both cases together with
// kCheckTotalCount.
constexpr NativeSignature kStrSignature =
    native_signature("", "str", "object?, encoding?, errors?", Native, kCheckTotalCount | kPositionalFastCheck);
// The value is positional-only, but base may be named, as in int("ff", base=16).
constexpr NativeSignature kIntSignature =
    native_signature("", "int", "x?°, /, base?", Native, kCheckTotalCount | kPositionalFastCheck);
constexpr NativeSignature kBytesSignature =
    native_signature("", "bytes", "source?, encoding?, errors?", Native, kCheckTotalCount);
// source must stay positional-only so that its name remains free for **kwargs: dict(source=1)
// makes an entry with the key "source" instead of filling the parameter.
constexpr NativeSignature kDictSignature = native_signature("", "dict", "source?°, /, **kwargs", Native);
// The optional sentinel selects another kind of call: in Python iter(f, 0) calls f until it
// returns 0, while iter(x) asks x for its iterator.
constexpr NativeSignature kIterSignature = native_signature("", "iter", "object°, sentinel?°, /", Positional);
constexpr NativeSignature kDequeSignature = native_signature("", "deque", "iterable?, maxlen?", Native);
// The date, time and datetime constructors share the name "function" and the Anonymous style, so
// the name does not tell these records apart.
constexpr NativeSignature kDateSignature =
    native_signature("", "function", "year, month, day", Anonymous, kCheckTotalCount);
// Five values may come by position, all optional, so time() is a complete call. fold can only be
// named.
constexpr NativeSignature kTimeSignature =
    native_signature("", "function", "hour?, minute?, second?, microsecond?, tzinfo?, *, fold?", Anonymous,
                     kHasKeywordOnly);
// Only the first three of the eight positional parameters are required: datetime(2024, 5, 1) is
// enough, and hour is the fourth value.
constexpr NativeSignature kDateTimeSignature =
    native_signature("", "function", "year, month, day, hour?, minute?, second?, microsecond?, tzinfo?, *, fold?",
                     Anonymous, kHasKeywordOnly);
constexpr NativeSignature kTimedeltaSignature =
    native_signature("", "timedelta", "days?, seconds?, microseconds?, *, milliseconds?, minutes?, hours?, weeks?",
                     Native);
// Each record in the Named or Anonymous style carries either kCheckTotalCount or kHasKeywordOnly,
// not both. The second goes with a "*" in the spec, so adding a keyword-only name here would also
// mean changing the flag.
constexpr NativeSignature kTimezoneSignature =
    native_signature("", "timezone", "offset, name?", Named, kCheckTotalCount);

// Methods of builtin types.
constexpr NativeSignature kStrEncodeSignature =
    native_signature("", "encode", "encoding?, errors?", Native, kCheckTotalCount);
constexpr NativeSignature kStrRsplitSignature = native_signature("", "rsplit", "sep?, maxsplit?", Native);
// old and new can only be given by position, while count may also be named: s.replace("a", "b",
// count=1).
constexpr NativeSignature kStrReplaceSignature = native_signature("", "replace", "old°, new°, /, count?", Native);
constexpr NativeSignature kStrExpandtabsSignature =
    native_signature("", "expandtabs", "tabsize?", Native, kCheckTotalCount);
constexpr NativeSignature kStrSplitlinesSignature =
    native_signature("", "splitlines", "keepends?", Native, kCheckTotalCount);
constexpr NativeSignature kStrSplitSignature = native_signature("", "split", "sep?, maxsplit?", Native);
// The name is dotted here, unlike that of the other str and bytes methods.
constexpr NativeSignature kBytesHexSignature =
    native_signature("", "bytes.hex", "sep?°, bytes_per_sep?°", Named, kCheckTotalCount | kKeywordsUnsupported);
constexpr NativeSignature kBytesSplitSignature = native_signature("", "split", "sep?, maxsplit?", Native);
constexpr NativeSignature kBytesDecodeSignature =
    native_signature("", "decode", "encoding?, errors?", Native, kCheckTotalCount);
constexpr NativeSignature kBytesRsplitSignature = native_signature("", "rsplit", "sep?, maxsplit?", Native);
constexpr NativeSignature kBytesReplaceSignature = native_signature("", "replace", "old, new, count?", Native);
constexpr NativeSignature kBytesSplitlinesSignature = native_signature("", "splitlines", "keepends?", Native);
constexpr NativeSignature kDequeInsertSignature = native_signature("", "insert", "index°, item°, /", Positional);
constexpr NativeSignature kDequeRotateSignature = native_signature("", "rotate", "n?°, /", Positional);
constexpr NativeSignature kDequeIndexSignature =
    native_signature("", "index", "value°, start?°, stop?°, /", Positional);
// As with dict, a positional-only source leaves that word usable as a key in d.update(source=1).
constexpr NativeSignature kDictUpdateSignature = native_signature("", "update", "source?°, /, **kwargs", Native);
// The spec opens with "*", so the call takes no positional value at all: items.sort(key=f) fits it
// and items.sort(f) does not.
constexpr NativeSignature kListSortSignature = native_signature("", "sort", "*, key?, reverse?", Native);
// The pattern is the receiver of the method, so it is not in the spec, and there are no flags
// because a compiled pattern already has them. kReSubSignature lists both.
constexpr NativeSignature kPatternSubSignature =
    native_signature("", "sub", "repl, string, count?", Named, kCheckTotalCount);
constexpr NativeSignature kPatternSplitSignature =
    native_signature("", "split", "string, maxsplit?", Named, kCheckTotalCount);
constexpr NativeSignature kMatchGroupdictSignature =
    native_signature("", "groupdict", "default?", Native, kCheckTotalCount);
// All fields are keyword-only and optional, so replace() with no values also fits and changes no
// field.
constexpr NativeSignature kDateReplaceSignature = native_signature("", "replace", "*, year?, month?, day?", Native);
constexpr NativeSignature kTimeReplaceSignature =
    native_signature("", "replace", "*, hour?, minute?, second?, microsecond?, tzinfo?, fold?", Native);
constexpr NativeSignature kTimeIsoformatSignature =
    native_signature("", "isoformat", "timespec?", Named, kCheckTotalCount);
constexpr NativeSignature kDateTimeReplaceSignature =
    native_signature("", "replace", "*, year?, month?, day?, hour?, minute?, second?, microsecond?, tzinfo?", Native);
constexpr NativeSignature kDateTimeNowSignature = native_signature("", "now", "tz?", Native, kCheckTotalCount);
constexpr NativeSignature kStrftimeSignature = native_signature("", "strftime", "format", Named, kCheckTotalCount);
// The Python style is used for callables that CPython writes in Python rather than C, and those
// records carry no flags.
constexpr NativeSignature kPathMkdirSignature =
    native_signature("", "Path.mkdir", "mode?, parents?, exist_ok?", Python);
// Two values are required and may come by position: namedtuple("P", "x y"). The options after them
// must be named.
constexpr NativeSignature kNamedtupleSignature =
    native_signature("", "namedtuple", "typename, field_names, *, rename?, defaults?, module?", Python);
// cls is optional because the decorator is used in two ways: a bare @dataclass passes the class
// itself, while @dataclass(frozen=True) passes only keywords. Adjacent literals join into one
// spec, so the separator at the end of the first piece has to stay.
constexpr NativeSignature kDataclassSignature =
    native_signature("", "dataclass",
                     "cls?°, /, *, init?, repr?, eq?, order?, unsafe_hash?, frozen?, match_args?, kw_only?, slots?, "
                     "weakref_slot?",
                     Python);

// Module functions.
constexpr NativeSignature kDataclassWrapSignature = native_signature("", "dataclass.<locals>.wrap", "cls", Python);
// Here the first string is filled with the dotted module name next to the short one;
// is_normalized, name and crc32 do the same.
constexpr NativeSignature kNormalizeSignature =
    native_signature("unicodedata.normalize", "normalize", "form°, unistr°, /", Positional);
constexpr NativeSignature kIsNormalizedSignature =
    native_signature("unicodedata.is_normalized", "is_normalized", "form°, unistr°, /", Positional);
// In Python a character without a name raises ValueError unless default is given, so an omitted
// default differs from one that is None.
constexpr NativeSignature kUnicodeNameSignature =
    native_signature("unicodedata.name", "name", "chr°, default?°, /", Positional);
constexpr NativeSignature kFspathSignature = native_signature("", "fspath", "path", Named, kCheckTotalCount);
// remove and unlink take the same parameters, but each has a record so that each keeps its own
// name. A change to one spec normally belongs in the other too.
constexpr NativeSignature kOsRemoveSignature =
    native_signature("", "remove", "path, *, dir_fd?", Named, kHasKeywordOnly);
constexpr NativeSignature kOsUnlinkSignature =
    native_signature("", "unlink", "path, *, dir_fd?", Named, kHasKeywordOnly);
constexpr NativeSignature kOsRmdirSignature = native_signature("", "rmdir", "path, *, dir_fd?", Named, kHasKeywordOnly);
// rename and replace are another such pair, and here each path has a directory descriptor of its
// own.
constexpr NativeSignature kOsRenameSignature =
    native_signature("", "rename", "src, dst, *, src_dir_fd?, dst_dir_fd?", Named, kHasKeywordOnly);
constexpr NativeSignature kOsReplaceSignature =
    native_signature("", "replace", "src, dst, *, src_dir_fd?, dst_dir_fd?", Named, kHasKeywordOnly);
constexpr NativeSignature kOsStatSignature =
    native_signature("", "stat", "path, *, dir_fd?, follow_symlinks?", Named, kHasKeywordOnly);
// Unlike dir_fd, mode stands before the "*", so mkdir(p, 0o700) may pass it by position.
constexpr NativeSignature kOsMkdirSignature =
    native_signature("", "mkdir", "path, mode?, *, dir_fd?", Named, kHasKeywordOnly);
constexpr NativeSignature kOsListdirSignature = native_signature("", "listdir", "path?", Native, kCheckTotalCount);
// Has no "*", so exist_ok may be the third positional value, and its style and flags differ from
// those of mkdir.
constexpr NativeSignature kOsMakedirsSignature = native_signature("", "makedirs", "name, mode?, exist_ok?", Python);
constexpr NativeSignature kReMatchSignature = native_signature("", "match", "pattern, string, flags?", Python);
constexpr NativeSignature kReSearchSignature = native_signature("", "search", "pattern, string, flags?", Python);
constexpr NativeSignature kReFullmatchSignature = native_signature("", "fullmatch", "pattern, string, flags?", Python);
constexpr NativeSignature kReFindallSignature = native_signature("", "findall", "pattern, string, flags?", Python);
constexpr NativeSignature kReFinditerSignature = native_signature("", "finditer", "pattern, string, flags?", Python);
// maxsplit comes before flags, so a third positional value fills maxsplit: in re.split(p, s, re.I)
// the flag would be taken as a split limit. The same holds for count in sub.
constexpr NativeSignature kReSplitSignature =
    native_signature("", "split", "pattern, string, maxsplit?, flags?", Python);
constexpr NativeSignature kReSubSignature =
    native_signature("", "sub", "pattern, repl, string, count?, flags?", Python);
constexpr NativeSignature kReCompileSignature = native_signature("", "compile", "pattern, flags?", Python);
constexpr NativeSignature kReEscapeSignature = native_signature("", "escape", "pattern", Python);
// The two names differ because json.dumps in Python passes keywords it does not know on to the
// JSONEncoder constructor, which is the one that rejects them.
constexpr NativeSignature kJsonDumpsSignature =
    native_signature("JSONEncoder.__init__", "dumps",
                     "obj, *, indent?, sort_keys?, ensure_ascii?, allow_nan?, separators?, skipkeys?", Python);
constexpr NativeSignature kJsonLoadsSignature = native_signature("", "loads", "s", Python);
constexpr NativeSignature kIscloseSignature = native_signature("", "isclose", "a, b, *, rel_tol?, abs_tol?", Native);
constexpr NativeSignature kA85decodeSignature =
    native_signature("", "a85decode", "b, *, foldspaces?, adobe?, ignorechars?", Python);
constexpr NativeSignature kA85encodeSignature =
    native_signature("", "a85encode", "b, *, foldspaces?, wrapcol?, pad?, adobe?", Python);
constexpr NativeSignature kB16decodeSignature = native_signature("", "b16decode", "s, casefold?", Python);
// map01 exists only for this alphabet; the hex variant below has casefold alone.
constexpr NativeSignature kB32decodeSignature = native_signature("", "b32decode", "s, casefold?, map01?", Python);
constexpr NativeSignature kB32hexdecodeSignature = native_signature("", "b32hexdecode", "s, casefold?", Python);
constexpr NativeSignature kB64decodeSignature = native_signature("", "b64decode", "s, altchars?, validate?", Python);
constexpr NativeSignature kB64encodeSignature = native_signature("", "b64encode", "s, altchars?", Python);
constexpr NativeSignature kB85encodeSignature = native_signature("", "b85encode", "b, pad?", Python);
constexpr NativeSignature kB85decodeSignature = native_signature("", "b85decode", "b", Python);
constexpr NativeSignature kB16encodeSignature = native_signature("", "b16encode", "s", Python);
constexpr NativeSignature kB32encodeSignature = native_signature("", "b32encode", "s", Python);
constexpr NativeSignature kB32hexencodeSignature = native_signature("", "b32hexencode", "s", Python);
constexpr NativeSignature kZ85decodeSignature = native_signature("", "z85decode", "s", Python);
constexpr NativeSignature kZ85encodeSignature = native_signature("", "z85encode", "s", Python);
constexpr NativeSignature kDecodebytesSignature = native_signature("", "decodebytes", "s", Python);
constexpr NativeSignature kEncodebytesSignature = native_signature("", "encodebytes", "s", Python);
constexpr NativeSignature kUrlsafeB64decodeSignature = native_signature("", "urlsafe_b64decode", "s", Python);
constexpr NativeSignature kUrlsafeB64encodeSignature = native_signature("", "urlsafe_b64encode", "s", Python);
constexpr NativeSignature kStandardB64decodeSignature = native_signature("", "standard_b64decode", "s", Python);
constexpr NativeSignature kStandardB64encodeSignature = native_signature("", "standard_b64encode", "s", Python);
// b2a_hex and hexlify are two names for one operation in Python, so their specs should stay equal.
constexpr NativeSignature kB2aHexSignature =
    native_signature("", "b2a_hex", "data, sep?, bytes_per_sep?", Named, kCheckTotalCount);
constexpr NativeSignature kHexlifySignature =
    native_signature("", "hexlify", "data, sep?, bytes_per_sep?", Named, kCheckTotalCount);
constexpr NativeSignature kA2bBase64Signature =
    native_signature("", "a2b_base64", "data°, /, *, strict_mode?", Named, kHasKeywordOnly);
constexpr NativeSignature kB2aBase64Signature =
    native_signature("", "b2a_base64", "data°, /, *, newline?", Named, kHasKeywordOnly);
// The optional crc lets a checksum be continued: crc32(b"cd", crc32(b"ab")) equals crc32(b"abcd").
constexpr NativeSignature kCrc32Signature = native_signature("binascii.crc32", "crc32", "data°, crc?°, /", Positional);
// An omitted initial is not the same as None: without it Python starts from the first item and
// raises TypeError for an empty iterable.
constexpr NativeSignature kReduceSignature =
    native_signature("", "reduce", "function°, iterable°, /, initial?", Native, kCheckTotalCount);
// The names are neutral because the meaning of a value depends on how many are given: in
// islice(it, 5) first is the stop, in islice(it, 2, 5) it is the start and second is the stop.
constexpr NativeSignature kIsliceSignature =
    native_signature("", "islice", "iterable°, first°, second?°, third?°, /", Positional);
constexpr NativeSignature kStarmapSignature = native_signature("", "starmap", "callable°, iterable°, /", Positional);
constexpr NativeSignature kPairwiseSignature = native_signature("", "pairwise", "iterable°, /", Positional);
constexpr NativeSignature kDropwhileSignature =
    native_signature("", "dropwhile", "callable°, iterable°, /", Positional);
constexpr NativeSignature kTakewhileSignature =
    native_signature("", "takewhile", "callable°, iterable°, /", Positional);
constexpr NativeSignature kFilterfalseSignature =
    native_signature("", "filterfalse", "callable°, iterable°, /", Positional);
constexpr NativeSignature kCycleSignature = native_signature("", "cycle", "iterable°, /", Positional);
// Without times the repetition is endless, so leaving it out cannot be treated as zero.
constexpr NativeSignature kRepeatSignature = native_signature("", "repeat", "object, times?", Named, kCheckTotalCount);
constexpr NativeSignature kCompressSignature =
    native_signature("", "compress", "data, selectors", Named, kCheckTotalCount);
constexpr NativeSignature kCountSignature = native_signature("", "count", "start?, step?", Named, kCheckTotalCount);
// *args alone sets no lower or upper limit, so gather() with no values fits the spec as well.
constexpr NativeSignature kGatherSignature = native_signature("", "gather", "*args", Native, kKeywordsUnsupported);

namespace {

// Holds pointers to the records, in the order of their definitions above. A new record must be
// added by hand, since nothing enters it here by itself.
constexpr const NativeSignature* kAll[] = {
    &kMapSignature,
    &kPowSignature,
    &kSumSignature,
    &kZipSignature,
    &kNextSignature,
    &kOpenSignature,
    &kPrintSignature,
    &kRoundSignature,
    &kMaxSignature,
    &kMinSignature,
    &kReversedSignature,
    &kStrSignature,
    &kIntSignature,
    &kBytesSignature,
    &kDictSignature,
    &kIterSignature,
    &kDequeSignature,
    &kDateSignature,
    &kTimeSignature,
    &kDateTimeSignature,
    &kTimedeltaSignature,
    &kTimezoneSignature,
    &kStrEncodeSignature,
    &kStrRsplitSignature,
    &kStrReplaceSignature,
    &kStrExpandtabsSignature,
    &kStrSplitlinesSignature,
    &kStrSplitSignature,
    &kBytesHexSignature,
    &kBytesSplitSignature,
    &kBytesDecodeSignature,
    &kBytesRsplitSignature,
    &kBytesReplaceSignature,
    &kBytesSplitlinesSignature,
    &kDequeInsertSignature,
    &kDequeRotateSignature,
    &kDequeIndexSignature,
    &kDictUpdateSignature,
    &kListSortSignature,
    &kPatternSubSignature,
    &kPatternSplitSignature,
    &kMatchGroupdictSignature,
    &kDateReplaceSignature,
    &kTimeReplaceSignature,
    &kTimeIsoformatSignature,
    &kDateTimeReplaceSignature,
    &kDateTimeNowSignature,
    &kStrftimeSignature,
    &kPathMkdirSignature,
    &kNamedtupleSignature,
    &kDataclassSignature,
    &kDataclassWrapSignature,
    &kNormalizeSignature,
    &kIsNormalizedSignature,
    &kUnicodeNameSignature,
    &kFspathSignature,
    &kOsRemoveSignature,
    &kOsUnlinkSignature,
    &kOsRmdirSignature,
    &kOsRenameSignature,
    &kOsReplaceSignature,
    &kOsStatSignature,
    &kOsMkdirSignature,
    &kOsListdirSignature,
    &kOsMakedirsSignature,
    &kReMatchSignature,
    &kReSearchSignature,
    &kReFullmatchSignature,
    &kReFindallSignature,
    &kReFinditerSignature,
    &kReSplitSignature,
    &kReSubSignature,
    &kReCompileSignature,
    &kReEscapeSignature,
    &kJsonDumpsSignature,
    &kJsonLoadsSignature,
    &kIscloseSignature,
    &kA85decodeSignature,
    &kA85encodeSignature,
    &kB16decodeSignature,
    &kB32decodeSignature,
    &kB32hexdecodeSignature,
    &kB64decodeSignature,
    &kB64encodeSignature,
    &kB85encodeSignature,
    &kB85decodeSignature,
    &kB16encodeSignature,
    &kB32encodeSignature,
    &kB32hexencodeSignature,
    &kZ85decodeSignature,
    &kZ85encodeSignature,
    &kDecodebytesSignature,
    &kEncodebytesSignature,
    &kUrlsafeB64decodeSignature,
    &kUrlsafeB64encodeSignature,
    &kStandardB64decodeSignature,
    &kStandardB64encodeSignature,
    &kB2aHexSignature,
    &kHexlifySignature,
    &kA2bBase64Signature,
    &kB2aBase64Signature,
    &kCrc32Signature,
    &kReduceSignature,
    &kIsliceSignature,
    &kStarmapSignature,
    &kPairwiseSignature,
    &kDropwhileSignature,
    &kTakewhileSignature,
    &kFilterfalseSignature,
    &kCycleSignature,
    &kRepeatSignature,
    &kCompressSignature,
    &kCountSignature,
    &kGatherSignature,
};
// Fails the build when the length of the list changes without this number, so adding or removing a
// record means editing both. It compares the length only, not which records are listed.
static_assert(std::size(kAll) == 114);

}  // namespace

// The span points into a constant array of static lifetime, so callers may keep it for as long as
// the program runs.
std::span<const NativeSignature* const> all_native_signatures() { return kAll; }

}  // namespace jeq::interp
