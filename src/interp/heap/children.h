// The references a payload owns, one by one, in the one order every walk
// over them takes: the release's work stack, the collector's phases and the
// free order of what a collection finds all follow it, so it is written once.
#pragma once

#include <span>

#include "interp/heap/objects.h"

namespace jeq::interp {
namespace children_detail {

template <class F>
[[gnu::always_inline]] inline void one_value(const Value& v, F& visit) {
  // Only a Ref value names a heap object; values of other kinds are passed over here, so callers
  // hand in whatever they hold unfiltered.
  if (v.is(ValueKind::Ref)) visit(v.as_ref());
}
template <class F>
[[gnu::always_inline]] inline void each_value(std::span<const Value> vs, F& visit) {
  // Duplicates are kept: for a list [x, x] this visits x twice, and the collector takes two off
  // its count. The values are read in place, so visit may change counts and push ids, but must not
  // resize the storage being walked.
  for (const Value& v : vs) one_value(v, visit);
}
template <class F>
inline void dict_refs(const Dict& d, F& visit) {
  // The factory comes before the has_refs test because that flag does not cover it: a dict of
  // plain numbers with a heap-allocated factory still has this one edge, which an earlier return
  // would lose.
  if (d.kind && d.kind->default_factory) one_value(*d.kind->default_factory, visit);
  if (!d.has_refs) return;
  for (const DictEntry& e : d.entries) {
    one_value(e.key, visit);
    one_value(e.value, visit);
  }
}
template <class F>
inline void storage_refs(const SetStorage& s, F& visit) {
  // Raw: a hole holds no reference, and the live entries come in order.
  for (const SetEntry& e : s.raw_entries) one_value(e.value, visit);
}

}  // namespace children_detail

// Calls visit(id) for each reference the payload owns (one call per reference).
template <class F>
[[gnu::always_inline]] inline void visit_children(const HeapObject& o, F&& visit) {
  using namespace children_detail;
  // The collector drops one count per visit and adds one back when it restores, so each case has
  // to match the counted references exactly. An edge left out keeps its target's count above zero
  // and its cycle uncollected; an edge too many takes off a count that something else holds. A
  // kind with no case would visit nothing.
  switch (o.kind()) {
    case HeapKind::List: {
      const List* l = o.get<List>();
      // The flag spares a walk over a long list of plain values. It has to be true once one item
      // is a Ref, or that item's reference goes unseen; AcyclicNow relies on it in the same way.
      if (l->has_refs) each_value(l->items, visit);
      return;
    }
    case HeapKind::Tuple: {
      const Tuple* t = o.get<Tuple>();
      if (t->has_refs) each_value(t->items, visit);
      return;
    }
    case HeapKind::Deque: {
      const Deque* d = o.get<Deque>();
      if (d->has_refs) {
        // Read by index up to len through at(), not as one span like a list's items.
        for (size_t i = 0; i < d->len; ++i) one_value(d->at(i), visit);
      }
      return;
    }
    case HeapKind::NamedTuple: {
      const NamedTuple* n = o.get<NamedTuple>();
      // Outside has_refs: a named tuple of plain numbers still owns the reference to its class.
      if (n->class_id) visit(*n->class_id);
      if (n->has_refs) each_value(n->items, visit);
      return;
    }
    case HeapKind::NamedTupleClass: {
      const NamedTupleClass* c = o.get<NamedTupleClass>();
      // Here the flag covers module_name as well as the defaults, so a Ref in either has to set
      // it.
      if (c->has_refs) {
        each_value(c->defaults, visit);
        one_value(c->module_name, visit);
      }
      return;
    }
    case HeapKind::Dict: dict_refs(*o.get<Dict>(), visit); return;
    // A view has a single edge, to its dict. The entries are the dict's own edges, and visiting
    // them from here too would count them twice.
    case HeapKind::DictKeys: visit(o.get<DictKeys>()->dict); return;
    case HeapKind::DictItems: visit(o.get<DictItems>()->dict); return;
    case HeapKind::DictValues: visit(o.get<DictValues>()->dict); return;
    case HeapKind::Set: storage_refs(o.get<Set>()->storage, visit); return;
    case HeapKind::FrozenSet: storage_refs(o.get<FrozenSet>()->storage, visit); return;
    case HeapKind::Closure: {
      const Closure* c = o.get<Closure>();
      // Cells are bare heap ids and go straight to visit; the defaults are values and may hold no
      // reference at all.
      for (HeapId cell : c->cells) visit(cell);
      each_value(c->defaults, visit);
      return;
    }
    case HeapKind::FunctionDefaults: each_value(o.get<FunctionDefaults>()->defaults, visit); return;
    case HeapKind::Cell: one_value(o.get<Cell>()->value, visit); return;
    case HeapKind::HostClass: {
      const HostClass* h = o.get<HostClass>();
      visit(h->class_type);
      dict_refs(h->attrs, visit);
      return;
    }
    case HeapKind::HostClassType: dict_refs(o.get<HostClassType>()->namespace_dict, visit); return;
    case HeapKind::ClassObject: dict_refs(o.get<ClassObject>()->namespace_dict, visit); return;
    case HeapKind::Module: dict_refs(o.get<Module>()->namespace_dict, visit); return;
    case HeapKind::Instance: {
      const Instance* i = o.get<Instance>();
      // The class is visited first and in either form, so an instance with no attributes still has
      // one edge.
      visit(i->class_id);
      if (i->dict_form()) {
        dict_refs(*i->dict(), visit);
      } else {
        // Outside the dict form the attributes are an array of len values. With len 2, holding a
        // plain number and a Ref to a list, the instance visits its class and then the list.
        const Value* v = i->values();
        for (uint32_t k = 0; k < i->len; ++k) one_value(v[k], visit);
      }
      return;
    }
    case HeapKind::BoundMethod: {
      const BoundMethod* b = o.get<BoundMethod>();
      one_value(b->function, visit);
      one_value(b->self, visit);
      return;
    }
    case HeapKind::DataclassField: {
      const DataclassField* f = o.get<DataclassField>();
      one_value(f->type, visit);
      if (f->default_value) one_value(*f->default_value, visit);
      return;
    }
    // An iterator's edge is to the container it walks, not to the item it stands at.
    case HeapKind::ListIterator: visit(o.get<ListIterator>()->list); return;
    case HeapKind::DequeIterator: visit(o.get<DequeIterator>()->deque); return;
    case HeapKind::TupleIterator: visit(o.get<TupleIterator>()->tuple); return;
    case HeapKind::DictKeyIterator: visit(o.get<DictKeyIterator>()->dict); return;
    case HeapKind::DictItemIterator: visit(o.get<DictItemIterator>()->dict); return;
    case HeapKind::DictValueIterator: visit(o.get<DictValueIterator>()->dict); return;
    case HeapKind::SetIterator: visit(o.get<SetIterator>()->set); return;
    // The string is kept as a value rather than an id, so this visits nothing when it is not a
    // Ref.
    case HeapKind::StrIterator: one_value(o.get<StrIterator>()->str, visit); return;
    case HeapKind::BytesIterator: one_value(o.get<BytesIterator>()->bytes, visit); return;
    case HeapKind::CallableIterator: {
      const CallableIterator* c = o.get<CallableIterator>();
      one_value(c->callable, visit);
      one_value(c->sentinel, visit);
      return;
    }
    case HeapKind::Coroutine: each_value(o.get<Coroutine>()->namespace_values, visit); return;
    case HeapKind::GatherFuture: {
      const GatherFuture* g = o.get<GatherFuture>();
      for (HeapId a : g->awaitables) visit(a);
      each_value(g->slots, visit);
      one_value(g->done, visit);
      // Only an awaiter of kind GatherSlot adds an edge, to the gather it names; for other kinds
      // the gather field is not read.
      if (g->awaiter && g->awaiter->kind == Awaiter::Kind::GatherSlot) visit(g->awaiter->gather);
      return;
    }
    case HeapKind::ExternalFuture: {
      const ExternalFuture* f = o.get<ExternalFuture>();
      // A future not yet resolved has no edges.
      if (f->resolved) one_value(*f->resolved, visit);
      return;
    }
    case HeapKind::OpenFile: {
      const OpenFile* f = o.get<OpenFile>();
      if (f->buffer) visit(*f->buffer);
      return;
    }
    case HeapKind::ReMatch: one_value(o.get<ReMatch>()->subject, visit); return;
    case HeapKind::DateTime: {
      const DateTime* d = o.get<DateTime>();
      if (d->tzinfo) visit(*d->tzinfo);
      return;
    }
    case HeapKind::Time: {
      const Time* t = o.get<Time>();
      if (t->tzinfo) visit(*t->tzinfo);
      return;
    }
    case HeapKind::ItertoolsIterator: each_value(o.get<ItertoolsIterator>()->values, visit); return;
    case HeapKind::Partial: {
      const Partial* p = o.get<Partial>();
      one_value(p->function, visit);
      each_value(p->args, visit);
      // Each keyword pair gives its first value and then its second, as a dict entry gives key and
      // value.
      for (const ValuePair& k : p->kwargs) {
        one_value(k.first, visit);
        one_value(k.second, visit);
      }
      return;
    }
    // The leaf kinds: this list and kLeafKindMask (objects.h) must name the
    // same kinds, since the collector never walks a leaf.
    case HeapKind::Str:
    case HeapKind::Bytes:
    case HeapKind::Range:
    case HeapKind::Slice:
    case HeapKind::Exception:
    case HeapKind::RangeIterator:
    case HeapKind::LongInt:
    case HeapKind::Path:
    case HeapKind::RePattern:
    case HeapKind::ExternalFunction:
    case HeapKind::Date:
    case HeapKind::TimeDelta:
    case HeapKind::TimeZone:
    // A kind that comes to own a reference has to leave both this list and the mask; left here,
    // its reference would be visited by no walk.
    case HeapKind::DataclassParams: return;
  }
}

}  // namespace jeq::interp
