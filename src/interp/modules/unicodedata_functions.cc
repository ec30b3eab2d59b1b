// unicodedata: category, name, lookup, combining, normalize and
// is_normalized over the Unicode 16.0.0 set, the version the module reports.
// Every path releases the arguments it does not return.
#include <string>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/conversions.h"
#include "interp/args/native_packs.h"
#include "interp/args/records.h"
#include "interp/heap/names.h"
#include "interp/modules/bytes_args.h"
#include "interp/modules/modules.h"
#include "interp/ops/seq.h"
#include "interp/types/text/builder.h"
#include "unicode/normalize.h"
#include "unicode/unicode16.h"
#include "unicode/utf8.h"

namespace jeq::interp::modules {
namespace {

namespace v16 = unicode::v16;
using unicode::Form;

// Lifts a fallible value into a call result, so an error from making a string passes through
// unchanged.
Result<CallResult, RunError> value_result(Result<Value, RunError> v) {
  JEQ_TRY(v);
  return CallResult(call::Value{*v});
}

// The one-character rule; `numbered` labels the argument "argument 1".
Result<char32_t, RunError> expect_unicode_char(Vm& vm, const Value& v, std::string_view function, bool numbered) {
  const std::string_view label = numbered ? "argument 1" : "argument";
  // No text means the value is not a string, and the message then names its type instead of a
  // length.
  const auto text = str_text(v, vm.heap(), vm.interns());
  if (!text) {
    return err(exc_error(ExcType::TypeError, std::string(function) + "() " + std::string(label) +
                                                 " must be a unicode character, not " + vm.type_name_of(v)));
  }
  // One character is accepted by decoding once and checking that the whole text was consumed. A
  // two-byte character leaves pos at 2 with size 2 and passes, while "ab" leaves pos at 1 and is
  // refused with length 2, counted in characters and not bytes.
  size_t pos = 0;
  char32_t cp = 0;
  if (unicode::utf8_decode(*text, pos, cp) && pos == text->size()) return cp;
  return err(exc_error(ExcType::TypeError, std::string(function) + "(): " + std::string(label) +
                                               " must be a unicode character, not a string of length " +
                                               std::to_string(unicode::utf8_length(*text))));
}

// Matches the exact upper-case spellings, so "nfc" is a ValueError.
Result<Form, RunError> parse_normalization_form(std::string_view text) {
  if (text == "NFC") return Form::NFC;
  if (text == "NFD") return Form::NFD;
  if (text == "NFKC") return Form::NFKC;
  if (text == "NFKD") return Form::NFKD;
  return err(exc_error(ExcType::ValueError, "invalid normalization form"));
}

// The single argument of category, lookup and combining (owned by the
// caller); any other pack is released and refused.
Result<Value, RunError> exactly_one(Vm& vm, ArgValues args, std::string_view name) {
  if (args.form == ArgValues::Form::One) return args.first;
  // The count is read before the release, because the error message still needs it.
  const size_t given = args.positional_count();
  release_args(vm.heap(), args);
  return err(exact_arg_count_error(name, 1, given));
}

Result<CallResult, RunError> category(Vm& vm, ArgValues args) {
  auto v = exactly_one(vm, std::move(args), "category");
  JEQ_TRY(v);
  // From here the argument is released on every return, including the error from the character
  // check.
  OwnedValue held(vm.heap(), *v);
  auto cp = expect_unicode_char(vm, held.get(), "category", false);
  JEQ_TRY(cp);
  return value_result(str_value_from_view(vm.heap(), unicode::category_code(v16::general_category(*cp))));
}

Result<CallResult, RunError> combining(Vm& vm, ArgValues args) {
  auto v = exactly_one(vm, std::move(args), "combining");
  JEQ_TRY(v);
  OwnedValue held(vm.heap(), *v);
  auto cp = expect_unicode_char(vm, held.get(), "combining", false);
  JEQ_TRY(cp);
  // The class is an integer value built in place, so unlike category there is no string result to
  // unwrap.
  return CallResult(call::Value{Value::integer(v16::combining_class(*cp))});
}

// Binds a character and an optional default, then answers with the character's name, the default
// or a ValueError, in that order.
Result<CallResult, RunError> name(Vm& vm, ArgValues args) {
  BoundArgs<2> bound(kUnicodeNameSignature, vm.heap());
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  auto chr = bound.take_required(0);
  JEQ_TRY(chr);
  OwnedValue chr_held(vm.heap(), *chr);
  // The default is owned as soon as it is taken out of the binding, so it is released when a name
  // is found or the character is refused.
  std::optional<OwnedValue> fallback;
  if (auto d = bound.take(1)) fallback.emplace(vm.heap(), *d);
  // The character is checked before the default is considered, so a two-character string is a
  // TypeError even when a default was given.
  auto cp = expect_unicode_char(vm, chr_held.get(), "name", true);
  JEQ_TRY(cp);
  if (const auto found = v16::char_name(*cp)) {
    return value_result(str_value_from_view(vm.heap(), found->view()));
  }
  // take gives up ownership, so the default moves to the caller and is not released here.
  if (fallback) return CallResult(call::Value{fallback->take()});
  return err(exc_error(ExcType::ValueError, "no such name"));
}

Result<CallResult, RunError> lookup(Vm& vm, ArgValues args) {
  auto v = exactly_one(vm, std::move(args), "lookup");
  JEQ_TRY(v);
  // held must outlive text, which is still read when the KeyError message is built.
  OwnedValue held(vm.heap(), *v);
  auto text = value_expect_str(held.get(), vm.heap(), vm.interns());
  JEQ_TRY(text);
  // Formal name aliases are names too: each names one character.
  if (const auto cp = v16::lookup_name(*text, true)) return value_result(str_value_from_char(*cp, vm.heap()));
  return err(exc_error(ExcType::KeyError, "undefined character name '" + std::string(*text) + "'"));
}

// Writes normalized characters into the checked builder; the first refusal
// is kept for the caller to report.
class BuilderSink final : public unicode::CodePointSink {
 public:
  // Keeps a reference, so the builder has to outlive the sink.
  explicit BuilderSink(LimitedStringBuilder& builder) : builder_(builder) {}
  bool append(const char32_t* cps, size_t count) override {
    // A batch is encoded on the stack and charged as one append.
    char buf[4 * 256];
    // done counts characters across rounds and n counts bytes within one, so a batch larger than
    // the buffer goes out in several pushes. An empty batch pushes nothing and succeeds.
    size_t done = 0;
    while (done < count) {
      size_t n = 0;
      // A character takes at most four bytes, so room for four is required before each encoding.
      // One buffer holds 256 four-byte characters, or 1021 one-byte ones, because the loop stops
      // once n passes 1020.
      for (; done < count && n + 4 <= sizeof buf; ++done) n += unicode::utf8_encode(cps[done], buf + n);
      if (auto r = builder_.push_str(std::string_view(buf, n)); !r.ok()) {
        // The error is stored because the sink interface can return only false.
        refusal_ = r.take_error();
        return false;
      }
    }
    return true;
  }
  // Empty unless a push was refused, which lets normalize tell a resource limit from bad input.
  const std::optional<ResourceError>& refusal() const { return refusal_; }

 private:
  LimitedStringBuilder& builder_;
  std::optional<ResourceError> refusal_;
};

// The form and text arguments of normalize and is_normalized, checked in
// that order before the form is parsed.
struct FormAndText {
  std::optional<StrArg> form_arg;
  std::optional<StrArg> text_arg;
  Form form = Form::NFC;
};

// Fills out from the bound arguments. On an error out may be partly filled, and the callers return
// at once without reading it.
Result<void, RunError> bind_form_and_text(Vm& vm, ArgValues args, const NativeSignature& signature, FormAndText& out) {
  BoundArgs<2> bound(signature, vm.heap());
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  auto form = bound.take_required(0);
  JEQ_TRY(form);
  // The form is owned before the text is taken, so a missing second argument still releases the
  // first.
  OwnedValue form_held(vm.heap(), *form);
  auto text = bound.take_required(1);
  JEQ_TRY(text);
  OwnedValue text_held(vm.heap(), *text);
  const std::string_view function = signature.name;
  // take passes the form on to the conversion, while text_held keeps the text and releases it if
  // this step fails.
  JEQ_TRY(opt_str_arg(vm, form_held.take(), out.form_arg, ArgLocation{ArgLocation::Position{function, 1}}));
  JEQ_TRY(opt_str_arg(vm, text_held.take(), out.text_arg, ArgLocation{ArgLocation::Position{function, 2}}));
  // Parsing comes last, so a wrong form together with a non-string text reports the text's
  // TypeError and not the form's ValueError.
  auto parsed = parse_normalization_form(out.form_arg->text(vm.interns()));
  JEQ_TRY(parsed);
  out.form = *parsed;
  return {};
}

Result<CallResult, RunError> normalize(Vm& vm, ArgValues args) {
  FormAndText a;
  JEQ_TRY(bind_form_and_text(vm, std::move(args), kNormalizeSignature, a));
  // The view is read from a, which lives to the end of the function, so it stays usable while the
  // builder fills.
  const std::string_view text = a.text_arg->text(vm.interns());
  LimitedStringBuilder builder(vm.heap());
  // ASCII is in every form: it is copied whole (still a new value). Other
  // text is scanned once, inside the normalization.
  if (is_ascii(text)) {
    if (auto r = builder.push_str(text); !r.ok()) return err(r.error().into_run_error());
    return value_result(str_value_from_builder(vm.heap(), std::move(builder)));
  }
  BuilderSink sink(builder);
  const auto done = unicode::normalize(a.form, text, sink);
  // Failure has two causes here. A stored refusal is a resource limit and becomes an ordinary run
  // error; without one the text itself could not be decoded, which breaks the rule that str values
  // hold valid UTF-8.
  if (!done.ok()) {
    if (sink.refusal()) return err(sink.refusal()->into_run_error());
    fatal("normalize: a str value is not valid UTF-8");
  }
  return value_result(str_value_from_builder(vm.heap(), std::move(builder)));
}

Result<CallResult, RunError> unicodedata_is_normalized(Vm& vm, ArgValues args) {
  FormAndText a;
  JEQ_TRY(bind_form_and_text(vm, std::move(args), kIsNormalizedSignature, a));
  // The answer comes straight from the text, with no builder and so no resource refusal to handle.
  const auto answer = unicode::is_normalized(a.form, a.text_arg->text(vm.interns()));
  if (!answer.ok()) fatal("is_normalized: a str value is not valid UTF-8");
  return CallResult(call::Value{Value::boolean(*answer)});
}

}  // namespace

// Each case passes ownership of the arguments on to its function, which then has to release them.
Result<CallResult, RunError> call_unicodedata(Vm& vm, UnicodedataFn function, ArgValues args) {
  switch (function) {
    case UnicodedataFn::Category: return category(vm, std::move(args));
    case UnicodedataFn::Name: return name(vm, std::move(args));
    case UnicodedataFn::Lookup: return lookup(vm, std::move(args));
    case UnicodedataFn::Combining: return combining(vm, std::move(args));
    case UnicodedataFn::Normalize: return normalize(vm, std::move(args));
    case UnicodedataFn::IsNormalized: return unicodedata_is_normalized(vm, std::move(args));
  }
  // Reached only by a value outside the six cases, where no function has taken the arguments.
  release_args(vm.heap(), args);
  fatal("invalid unicodedata function byte");
}

}  // namespace jeq::interp::modules
