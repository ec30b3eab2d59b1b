/*
 * Computes, for one body of statements, which names it binds, declares, reads and offers to nested
 * scopes, and turns those sets into a ScopeInfo. BodyWalker visits the statements and leaves
 * expressions to the walks in the collect namespace. On a nested def or class it asks the
 * NameCache for that body's sets, which may start another walk, so results build up from the
 * innermost body. Asking with get keeps an entry, while take hands it over and drops it.
 * Subtracting globals and splitting locals from free names waits until the whole body has been
 * walked.
 */
#include "interp/prepare/collect.h"

#include "interp/prepare/collect_impl.h"

#include "base/fatal.h"
#include "interp/prepare/prepared.h"
#include "interp/prepare/walk.h"

namespace jeq::interp {
namespace {

using collect::add_except;
using collect::capturable_in_expr;
using collect::default_reads;
using collect::reads_in;
using collect::set_of;

// One walk over a body's statements that fills all of its BodyNames.
class BodyWalker {
 public:
  BodyWalker(BodyNames& out, NameCache& cache) : out_(out), cache_(cache) {}

  // Also called for the blocks of if, loops, try and with. These open no scope, so their names go
  // into the same out_ sets.
  void body(const Body& b) {
    for (const Node& n : b) statement(n);
  }

 private:
  BodyNames& out_;
  NameCache& cache_;

  // An expression that the statement evaluates in this body.
  void evaluated(const ExprLoc& e) {
    // A := target binds in this body even when it stands inside a comprehension, so it counts as
    // assigned, like the target of a plain assignment.
    collect_named_expr_targets(e, out_.assigned_names);
    reads_in(e, out_.referenced, cache_);
    capturable_in_expr(e, out_.capturable, cache_);
  }
  void evaluated(const std::optional<ExprLoc>& e) {
    if (e) evaluated(*e);
  }
  void bind(StringId name) { out_.assigned_names.insert(name); }
  void bind(const UnpackTarget& t) { collect_unpack_target_names(t, out_.assigned_names); }

  // A nested def or class body: what it reads from outside, and what it
  // would capture of this body's locals.
  void nested(const RawSignature& sig, const Body& nested_body, bool reads_count) {
    // The reference stays valid while further bodies enter the cache, because the sets live on the
    // heap behind the entry.
    const BodyNames& inner = cache_.get(nested_body);
    const NameSet params = set_of(param_names(sig));
    NameSet up;
    // What is left comes from further out. With parameter a, an assignment to b and reads of a, b
    // and c, up is just c.
    add_except(up, inner.referenced, {&inner.assigned_names, &params, &inner.global_names});
    // A class body passes false, so its outside reads go to capturable alone.
    if (reads_count) out_.referenced.insert_all(up);
    default_reads(sig, out_.capturable, cache_);
    out_.capturable.insert_all(up);
    // A nonlocal name lives in some enclosing function, so it counts as a capture even if the
    // nested body only assigns it.
    out_.capturable.insert_all(inner.nonlocal_names);
    // Passes on what deeper scopes need through this level. If h inside g declares x nonlocal and
    // g does not bind x, x sits in g's capturable set and reaches the body around g here.
    add_except(out_.capturable, inner.capturable, {&params, &inner.assigned_names, &inner.global_names});
  }

  // Overload resolution picks the kind() for the statement's type, so a new statement type needs
  // its own overload.
  void statement(const Node& n) {
    std::visit([&](const auto& s) { kind(s); }, n.v);
  }

  void kind(const stmt::Pass&) {}
  void kind(const stmt::Break&) {}
  void kind(const stmt::Continue&) {}
  void kind(const stmt::Expr& s) { evaluated(s.value); }
  void kind(const stmt::Return& s) { evaluated(s.value); }
  void kind(const stmt::Raise& s) { evaluated(s.exc); }
  void kind(const stmt::Assert& s) {
    evaluated(s.test);
    evaluated(s.msg);
  }
  void kind(const stmt::Assign& s) {
    bind(s.target.name);
    evaluated(s.value);
  }
  // x += 1 reads x before it binds it. The target is an identifier and not an expression, so the
  // read has to be recorded by hand.
  void kind(const stmt::AugAssign& s) {
    bind(s.target.name);
    out_.referenced.insert(s.target.name);
    evaluated(s.value);
  }
  void kind(const stmt::UnpackAssign& s) {
    for (const UnpackTarget& t : s.targets) bind(t);
    evaluated(s.value);
  }
  // Storing into an element binds no name; the container and the index are only read.
  void kind(const stmt::SubscriptAssign& s) {
    evaluated(s.object);
    evaluated(s.index);
    evaluated(s.value);
  }
  void kind(const stmt::SubscriptAugAssign& s) {
    evaluated(s.object);
    evaluated(s.index);
    evaluated(s.value);
  }
  void kind(const stmt::AttrAssign& s) {
    evaluated(s.object);
    evaluated(s.value);
  }
  void kind(const stmt::AttrAugAssign& s) {
    evaluated(s.object);
    evaluated(s.value);
  }
  // Each target is handled by its form: a = b[i] = v binds a and reads b, i and v.
  void kind(const stmt::ChainAssign& s) {
    for (const AssignTarget& t : s.targets) {
      if (const auto* name = std::get_if<target::Name>(&t)) {
        bind(name->id.name);
      } else if (const auto* sub = std::get_if<target::Subscript>(&t)) {
        evaluated(sub->object);
        evaluated(sub->index);
      } else if (const auto* attr = std::get_if<target::Attr>(&t)) {
        evaluated(attr->object);
      } else {
        for (const UnpackTarget& u : std::get<target::Unpack>(t).targets) bind(u);
      }
    }
    evaluated(s.value);
  }
  void kind(const stmt::For& s) {
    bind(s.target);
    evaluated(s.iter);
    body(s.body);
    body(s.orelse);
  }
  void kind(const stmt::While& s) {
    evaluated(s.test);
    body(s.body);
    body(s.orelse);
  }
  void kind(const stmt::If& s) {
    evaluated(s.test);
    body(s.body);
    body(s.orelse);
  }
  // The def's name and its decorators belong to this body, while its parameters and statements
  // belong to the nested one.
  void kind(const stmt::FunctionDef& s) {
    bind(s.name.name);
    nested(s.signature, s.body, true);
    for (const ExprLoc& d : s.decorators) evaluated(d);
  }
  void kind(const stmt::ClassDef& s) {
    bind(s.name.name);
    nested(s.function.signature, s.function.body, false);
    for (const ExprLoc& d : s.decorators) evaluated(d);
  }
  // Only recorded here. The name may also land in assigned_names, and scope_info_of takes it out
  // of the locals later.
  void kind(const stmt::Global& s) {
    for (StringId n : s.names) out_.global_names.insert(n);
  }
  void kind(const stmt::Nonlocal& s) {
    for (StringId n : s.names) out_.nonlocal_names.insert(n);
  }
  void kind(const stmt::Try& s) {
    body(s.body);
    for (const ExceptHandler& h : s.handlers) {
      // The exception type binds nothing: only its reads and captures count.
      if (h.type) {
        reads_in(*h.type, out_.referenced, cache_);
        capturable_in_expr(*h.type, out_.capturable, cache_);
      }
      if (h.name) bind(h.name->name);
      body(h.body);
    }
    body(s.orelse);
    body(s.finalbody);
  }
  void kind(const stmt::With& s) {
    if (s.target) bind(*s.target);
    evaluated(s.context);
    body(s.body);
  }
  void kind(const stmt::Import& s) {
    for (const ImportName& i : s.names) bind(i.binding.name);
  }
  void kind(const stmt::ImportFrom& s) {
    for (const ImportFromName& i : s.names) bind(i.binding.name);
  }
};

std::unique_ptr<BodyNames> compute(const Body& body, NameCache& cache) {
  auto out = std::make_unique<BodyNames>();
  BodyWalker(*out, cache).body(body);
  return out;
}

// A lambda's body as the one statement `return <body>`.
std::unique_ptr<BodyNames> compute(const expr::LambdaRaw& l, NameCache& cache) {
  // The defaults of the parameters are left out, since they are evaluated where the lambda is
  // written; callers add them through default_reads.
  auto out = std::make_unique<BodyNames>();
  if (l.body) {
    collect_named_expr_targets(*l.body, out->assigned_names);
    reads_in(*l.body, out->referenced, cache);
    capturable_in_expr(*l.body, out->capturable, cache);
  }
  return out;
}

}  // namespace

// Without a body there is no storage to serve as a key, so such lambdas share one empty result.
const BodyNames& NameCache::get(const expr::LambdaRaw& lambda) {
  static const BodyNames kNone;
  if (!lambda.body) return kNone;
  return get_or_compute(Key{lambda.body.get(), 1}, [&] { return compute(lambda, *this); });
}

std::unique_ptr<BodyNames> NameCache::take(const expr::LambdaRaw& lambda) {
  if (lambda.body) {
    if (std::unique_ptr<BodyNames> names = remove(Key{lambda.body.get(), 1})) return names;
  }
  // A miss does not store the lambda's own sets, but scopes nested in it are still entered in the
  // cache during the computation.
  return compute(lambda, *this);
}

const BodyNames& NameCache::get(const Body& body) {
  static const BodyNames kNone;
  // Empty bodies may have a null data pointer and could not be told apart by key, so they never
  // enter the map.
  if (body.empty()) return kNone;
  return get_or_compute(Key{body.data(), body.size()}, [&] { return compute(body, *this); });
}

std::unique_ptr<BodyNames> NameCache::take(const Body& body) {
  if (!body.empty()) {
    if (std::unique_ptr<BodyNames> names = remove(Key{body.data(), body.size()})) return names;
  }
  return compute(body, *this);
}

template <class F>
const BodyNames& NameCache::get_or_compute(Key key, F&& compute_names) {
  auto it = entries_.find(key.storage);
  // Equal storage with a different length is another body, so it counts as a miss and the entry is
  // replaced below.
  if (it != entries_.end() && it->second.size == key.size) return *it->second.names;
  // This call can recurse into the cache and rehash the map, which invalidates the iterator; the
  // store below therefore looks the key up afresh.
  std::unique_ptr<BodyNames> names = compute_names();
  const BodyNames& ref = *names;
  entries_[key.storage] = Entry{key.size, std::move(names)};
  return ref;
}

std::unique_ptr<BodyNames> NameCache::remove(Key key) {
  auto it = entries_.find(key.storage);
  if (it == entries_.end()) return nullptr;
  std::unique_ptr<BodyNames> names = std::move(it->second.names);
  const bool same = it->second.size == key.size;
  // The entry goes even when the length differs, since it then describes a body that no longer has
  // this storage. The null result makes take compute the sets anew.
  entries_.erase(it);
  return same ? std::move(names) : nullptr;
}

namespace {

// Uses up the sets it is given. With parameter a, an assignment to b, reads of a, b and c, and b
// capturable, the locals are a and b, captured_names is b and free_names is c.
ScopeInfo scope_info_of(std::unique_ptr<BodyNames> names, bool has_statements, const std::vector<StringId>& params) {
  ScopeInfo info;
  info.global_names = std::move(names->global_names);
  info.nonlocal_names = std::move(names->nonlocal_names);
  info.assigned_names = std::move(names->assigned_names);
  NameSet locals;
  for (StringId p : params) {
    // A name declared global is no local, even if it is also a parameter or assigned.
    if (!info.global_names.contains(p)) locals.insert(p);
  }
  add_except(locals, info.assigned_names, {&info.global_names});
  if (has_statements) {
    for (StringId n : locals) {
      if (names->capturable.contains(n)) info.captured_names.insert(n);
    }
    add_except(info.free_names, names->referenced, {&locals, &info.global_names, &info.nonlocal_names});
  }
  return info;
}

}  // namespace

// Takes the body's entry out of the cache, so a second call for the same body has to walk it
// again.
ScopeInfo collect_scope_info(const Body& body, const std::vector<StringId>& params, NameCache& cache) {
  return scope_info_of(cache.take(body), !body.empty(), params);
}

ScopeInfo collect_lambda_scope_info(const expr::LambdaRaw& lambda, NameCache& cache) {
  return scope_info_of(cache.take(lambda), lambda.body != nullptr, param_names(lambda.signature));
}

void collect_bound_names(const Body& body, NameSet& global_names, NameSet& nonlocal_names, NameSet& assigned) {
  // The full walk runs, reads and captures included, but just three of its sets are kept and the
  // cache is dropped on return.
  NameCache cache;
  std::unique_ptr<BodyNames> names = compute(body, cache);
  global_names.insert_all(names->global_names);
  nonlocal_names.insert_all(names->nonlocal_names);
  assigned.insert_all(names->assigned_names);
}

void collect_referenced_names(const Body& body, NameSet& out, NameCache& cache) {
  // Uses get and not take, so the entry stays for the later preparation of the body.
  out.insert_all(cache.get(body).referenced);
}

void collect_captured_names(const Body& body, const NameSet& visible, NameSet& captured, NameCache& cache) {
  for (StringId n : cache.get(body).capturable) {
    if (visible.contains(n)) captured.insert(n);
  }
}

}  // namespace jeq::interp
