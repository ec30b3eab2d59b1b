// Handlers reached through hand-assembled code: host callables made for
// undefined names, cells, stack shuffles, the periodic check, and the fatal
// errors of broken bytecode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/expect_fatal.h"
#include "support/vm_assembler.h"

namespace jeq::interp {
namespace {

using testing::AsmRun;
using testing::Assembler;

Value returned(LoopResult& r) {
  EXPECT_TRUE(r.ok());
  if (!r.ok()) return Value::none();
  const auto* ret = std::get_if<ReturnExit>(&*r);
  EXPECT_NE(ret, nullptr);
  return ret ? ret->value : Value::none();
}

TEST(Assembled, UndefinedCalleeBecomesOneSharedHostFunction) {
  Assembler a(1);
  const StringId ext = a.name("ext");
  a.op(Opcode::LoadGlobalCallable, Operand::u16u16(0, static_cast<uint16_t>(ext)));
  a.op(Opcode::LoadGlobalCallable, Operand::u16u16(0, static_cast<uint16_t>(ext)));
  a.op(Opcode::LoadSmallInt, Operand::i8(4));
  a.op(Opcode::CallFunction, Operand::u8(1));
  AsmRun run(a.finish());
  LoopResult r = run.vm->run();
  ASSERT_TRUE(r.ok());
  auto* call = std::get_if<ExternalCallExit>(&*r);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->name, "ext");
  EXPECT_EQ(call->call_id, 0u);
  EXPECT_EQ(call->external_name_ip, 5u);  // the second load
  EXPECT_FALSE(run.vm->external_name_ip.has_value());
  ASSERT_EQ(call->args.form, ArgValues::Form::One);
  EXPECT_EQ(call->args.first.as_int(), 4);
  // The first load is still on the stack: one object, two references.
  ASSERT_EQ(run.heap->external_functions().size(), 1u);
  const HeapId f = run.heap->external_functions().begin()->second;
  EXPECT_EQ(run.heap->refcount(f), 1u);
  EXPECT_EQ(run.vm->scheduler.next_call_id, 1u);
}

TEST(Assembled, BuiltinsAndDefinedGlobalsWinOverTheHost) {
  Assembler a(2);
  a.op(Opcode::LoadSmallInt, Operand::i8(7)).op(Opcode::StoreGlobal, Operand::u16(0));
  a.op(Opcode::LoadGlobalCallable, Operand::u16u16(0, static_cast<uint16_t>(a.name("whatever"))));
  a.op(Opcode::LoadGlobalCallable, Operand::u16u16(1, static_cast<uint16_t>(a.name("len"))));
  a.op(Opcode::BuildTuple, Operand::u16(2)).op(Opcode::ReturnValue);
  AsmRun run(a.finish());
  LoopResult r = run.vm->run();
  const Value t = returned(r);
  const auto& items = run.heap->get(t.as_ref()).get<Tuple>()->items;
  EXPECT_EQ(items[0].as_int(), 7);
  EXPECT_TRUE(items[1].is(ValueKind::Builtin));
  run.heap->release(t);
}

TEST(Assembled, CellsStoreLoadAndDelete) {
  Assembler a(0, 1);
  a.b().name_slot(0, a.name("v"));
  a.op(Opcode::BuildCell).op(Opcode::StoreLocal, Operand::u8(0));
  a.op(Opcode::LoadSmallInt, Operand::i8(5)).op(Opcode::StoreCell, Operand::u16(0));
  a.op(Opcode::LoadCell, Operand::u16(0));
  a.op(Opcode::DeleteCell, Operand::u16(0));
  a.op(Opcode::DeleteCell, Operand::u16(0));
  a.op(Opcode::LoadCell, Operand::u16(0));
  AsmRun run(a.finish());
  LoopResult r = run.vm->run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().raise().exc.exc_type, ExcType::UnboundLocalError);
  EXPECT_EQ(*r.error().raise().exc.arg, "cannot access local variable 'v' where it is not associated with a value");
}

TEST(Assembled, CellOpcodesOnOtherValuesAreFatal) {
  Assembler a(0, 1);
  a.op(Opcode::LoadSmallInt, Operand::i8(5)).op(Opcode::StoreLocal, Operand::u8(0));
  a.op(Opcode::LoadCell, Operand::u16(0));
  AsmRun run(a.finish());
  EXPECT_FATAL_MATCHES((void)run.vm->run(), "^LoadCell/StoreCell: expected cell reference in local slot 0, found ");

  Assembler b(0, 1);
  b.op(Opcode::BuildList, Operand::u16(0)).op(Opcode::StoreLocal, Operand::u8(0));
  b.op(Opcode::LoadSmallInt, Operand::i8(1)).op(Opcode::StoreCell, Operand::u16(0));
  AsmRun run_b(b.finish());
  EXPECT_FATAL((void)run_b.vm->run(), "StoreCell: entry is not a Cell");
}

// A bad cell operand ends the run with its internal error; the cells popped
// before it are released, not left without an owner.
TEST(Assembled, MakeClosureReleasesTheCellsBeforeABadOperand) {
  Assembler a(0);
  a.op(Opcode::LoadSmallInt, Operand::i8(1)).op(Opcode::BuildCell).op(Opcode::BuildCell);
  a.op(Opcode::MakeClosure, Operand::u16u8u8(0, 0, 3));
  AsmRun run(a.finish());
  LoopResult r = run.vm->run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), RunErrorKind::Internal);
  EXPECT_EQ(r.error().internal_text(), "MakeClosure: expected cell reference on stack");
  for (uint64_t id = 1; id < run.heap->next_id(); ++id) EXPECT_FALSE(run.heap->is_live(id)) << "cell " << id;
}

TEST(Assembled, StackShuffles) {
  struct Case {
    Opcode op;
    Operand operand;
    std::vector<int64_t> after;
  };
  const std::vector<Case> cases = {
      {Opcode::Rot2, Operand::none(), {1, 3, 2}},     {Opcode::Rot3, Operand::none(), {3, 1, 2}},
      {Opcode::LiftToTop, Operand::u8(0), {1, 2, 3}}, {Opcode::LiftToTop, Operand::u8(1), {1, 3, 2}},
      {Opcode::LiftToTop, Operand::u8(2), {2, 3, 1}}, {Opcode::Dup2, Operand::none(), {1, 2, 3, 2, 3}},
  };
  for (const Case& c : cases) {
    Assembler a;
    for (int8_t i : {1, 2, 3}) a.op(Opcode::LoadSmallInt, Operand::i8(i));
    a.op(c.op, c.operand);
    a.op(Opcode::BuildTuple, Operand::u16(static_cast<uint16_t>(c.after.size()))).op(Opcode::ReturnValue);
    AsmRun run(a.finish());
    LoopResult r = run.vm->run();
    const Value t = returned(r);
    std::vector<int64_t> got;
    for (const Value& v : run.heap->get(t.as_ref()).get<Tuple>()->items) got.push_back(v.as_int());
    EXPECT_EQ(got, c.after) << opcode_name(c.op);
    run.heap->release(t);
  }
}

TEST(Assembled, DupAndPopCountReferences) {
  Assembler a;
  a.op(Opcode::BuildList, Operand::u16(0)).op(Opcode::Dup).op(Opcode::Dup).op(Opcode::Pop).op(Opcode::ReturnValue);
  AsmRun run(a.finish());
  LoopResult r = run.vm->run();
  const Value v = returned(r);
  EXPECT_EQ(run.heap->refcount(v.as_ref()), 2u);  // the returned one and the one left below it
  run.heap->release(v);
}

// A time limit of none with `nanos` of it spent: any time spent ends the
// run at the periodic check's first look.
ResourceTracker spent_tracker(uint64_t nanos) {
  ResourceTracker t;
  t.time_limit = Duration{0, 0};
  t.time_used_total = Duration::from_nanos(nanos);
  return t;
}

// n instructions before the return: the check runs before the 256th. The
// loop runs Nop through its handler table and LoadNone and Pop in cases of
// its own, each ending in its own count; `pairs` of LoadNone and Pop come
// first.
LoopResult run_with_spent_time(size_t nops, size_t pairs = 0) {
  Assembler a;
  for (size_t i = 0; i < pairs; ++i) a.op(Opcode::LoadNone).op(Opcode::Pop);
  for (size_t i = 0; i < nops; ++i) a.op(Opcode::Nop);
  a.op(Opcode::LoadNone).op(Opcode::ReturnValue);
  const ResourceTracker t = spent_tracker(1);
  AsmRun run(a.finish(), t);
  return run.vm->dispatch_loop();
}

TEST(Assembled, PeriodicCheckBeforeThe256thInstruction) {
  LoopResult under = run_with_spent_time(253);  // 255 instructions
  EXPECT_TRUE(under.ok());
  LoopResult at = run_with_spent_time(254);  // the return is the 256th
  ASSERT_FALSE(at.ok());
  EXPECT_EQ(at.error().raise().exc.exc_type, ExcType::TimeoutError);
  EXPECT_FALSE(at.error().raise().frame);  // the check adds no traceback entry
  EXPECT_TRUE(run_with_spent_time(1, 126).ok());
  for (const auto& [nops, pairs] : {std::pair<size_t, size_t>{0, 127}, {2, 126}}) {
    LoopResult r = run_with_spent_time(nops, pairs);
    ASSERT_FALSE(r.ok()) << nops;
    EXPECT_EQ(r.error().raise().exc.exc_type, ExcType::TimeoutError) << nops;
  }
}

// A run of `length` instructions after `nops` Nops (run(nops, spent
// nanoseconds)) counts each of them for the periodic check: with time
// spent, 255 instructions run to the end, and wherever the 256th falls in
// the sequence the check ends the run before it.
void expect_every_instruction_counted(LoopResult (*run)(size_t, uint64_t), size_t length) {
  EXPECT_TRUE(run(300, 0).ok());
  EXPECT_TRUE(run(255 - length, 1).ok());
  for (size_t at = 1; at <= length; ++at) {
    LoopResult r = run(256 - at, 1);  // the 256th is the sequence's at-th
    ASSERT_FALSE(r.ok()) << at;
    EXPECT_EQ(r.error().raise().exc.exc_type, ExcType::TimeoutError) << at;
  }
}

// Runs `a` with `spent_nanos` already used of a time limit of none and,
// where it returns, checks the list it returns: held `refs` times, with the
// one item `item`.
LoopResult run_returning_list_of_one(Assembler& a, uint64_t spent_nanos, uint64_t refs, int64_t item) {
  const ResourceTracker t = spent_tracker(spent_nanos);
  AsmRun run(a.finish(), t);
  LoopResult r = run.vm->dispatch_loop();
  if (r.ok()) {
    const Value list = returned(r);
    EXPECT_EQ(run.heap->refcount(list.as_ref()), refs);
    const ValueVec& items = run.heap->get(list.as_ref()).get<List>()->items;
    EXPECT_EQ(items.size(), 1u);
    if (items.size() == 1) {
      EXPECT_EQ(items[0].as_int(), item);
    }
    run.heap->release(list);
  }
  return r;
}

// Runs `a` with `spent_nanos` already used of a time limit of none and,
// where it returns, checks that it returns the int `expected`.
LoopResult run_returning_int(Assembler& a, uint64_t spent_nanos, int64_t expected) {
  const ResourceTracker t = spent_tracker(spent_nanos);
  AsmRun run(a.finish(), t);
  LoopResult r = run.vm->dispatch_loop();
  if (r.ok()) {
    EXPECT_EQ(returned(r).as_int(), expected);
  }
  return r;
}

// x[0] += 1 on the list [5], returned: k Nops first, then 11 instructions,
// the item read and the store among them.
LoopResult run_item_update(size_t nops, uint64_t spent_nanos) {
  Assembler a;
  for (size_t i = 0; i < nops; ++i) a.op(Opcode::Nop);
  a.op(Opcode::LoadSmallInt, Operand::i8(5)).op(Opcode::BuildList, Operand::u16(1)).op(Opcode::Dup);
  a.op(Opcode::LoadSmallInt, Operand::i8(0)).op(Opcode::Dup2).op(Opcode::BinarySubscr);
  a.op(Opcode::LoadSmallInt, Operand::i8(1)).op(Opcode::InplaceAdd).op(Opcode::Rot3).op(Opcode::StoreSubscr);
  a.op(Opcode::ReturnValue);
  return run_returning_list_of_one(a, spent_nanos, 1, 6);
}

// The item read and the store of x[i] op= y may run as one step each, but
// every instruction still counts for the periodic check: wherever the 256th
// falls in the sequence, the check runs before it.
TEST(Assembled, ItemUpdateCountsEveryInstructionForThePeriodicCheck) {
  expect_every_instruction_counted(run_item_update, 11);
}

// x = [5]; a = 3; b = 2; x[0] -= a * b; x[0] += x[0]; a = x[0] * b;
// x[0] += a; x returned: k Nops first, then 43 instructions. Each statement
// reads numbers only from locals, so where the clock leaves room for it, the
// local's read runs the whole statement at once.
LoopResult run_local_item_update(size_t nops, uint64_t spent_nanos) {
  Assembler a(0, 3);
  for (size_t i = 0; i < nops; ++i) a.op(Opcode::Nop);
  a.op(Opcode::LoadSmallInt, Operand::i8(5))
      .op(Opcode::BuildList, Operand::u16(1))
      .op(Opcode::StoreLocal, Operand::u8(0));
  a.op(Opcode::LoadSmallInt, Operand::i8(3)).op(Opcode::StoreLocal, Operand::u8(1));
  a.op(Opcode::LoadSmallInt, Operand::i8(2)).op(Opcode::StoreLocal, Operand::u8(2));
  a.op(Opcode::LoadLocal0).op(Opcode::LoadSmallInt, Operand::i8(0)).op(Opcode::Dup2).op(Opcode::BinarySubscr);
  a.op(Opcode::LoadLocal1).op(Opcode::LoadLocal2).op(Opcode::BinaryMul);
  a.op(Opcode::InplaceSub).op(Opcode::Rot3).op(Opcode::StoreSubscr);
  a.op(Opcode::LoadLocal0).op(Opcode::LoadSmallInt, Operand::i8(0)).op(Opcode::Dup2).op(Opcode::BinarySubscr);
  a.op(Opcode::LoadLocal0).op(Opcode::LoadSmallInt, Operand::i8(0)).op(Opcode::BinarySubscr);
  a.op(Opcode::InplaceAdd).op(Opcode::Rot3).op(Opcode::StoreSubscr);
  a.op(Opcode::LoadLocal0).op(Opcode::LoadSmallInt, Operand::i8(0)).op(Opcode::BinarySubscr);
  a.op(Opcode::LoadLocal2).op(Opcode::BinaryMul).op(Opcode::StoreLocal, Operand::u8(1));
  a.op(Opcode::LoadLocal0).op(Opcode::LoadSmallInt, Operand::i8(0)).op(Opcode::Dup2).op(Opcode::BinarySubscr);
  a.op(Opcode::LoadLocal1).op(Opcode::InplaceAdd).op(Opcode::Rot3).op(Opcode::StoreSubscr);
  a.op(Opcode::LoadLocal0).op(Opcode::ReturnValue);
  // The local's reference and the returned one.
  return run_returning_list_of_one(a, spent_nanos, 2, -6);
}

TEST(Assembled, LocalItemUpdateCountsEveryInstructionForThePeriodicCheck) {
  expect_every_instruction_counted(run_local_item_update, 43);
}

// d = {3: 5}; k = 3; b = 2; d[3] += 7; d[k] -= k * b; d[k] returned: k
// Nops first, then 30 instructions. Each update reads a number the dict
// holds under a key found with nothing run, so where the clock leaves room
// for it, the local's read runs the whole statement at once.
LoopResult run_local_dict_update(size_t nops, uint64_t spent_nanos) {
  Assembler a(0, 3);
  for (size_t i = 0; i < nops; ++i) a.op(Opcode::Nop);
  a.op(Opcode::LoadSmallInt, Operand::i8(3)).op(Opcode::LoadSmallInt, Operand::i8(5));
  a.op(Opcode::BuildDict, Operand::u16(1)).op(Opcode::StoreLocal, Operand::u8(0));
  a.op(Opcode::LoadSmallInt, Operand::i8(3)).op(Opcode::StoreLocal, Operand::u8(1));
  a.op(Opcode::LoadSmallInt, Operand::i8(2)).op(Opcode::StoreLocal, Operand::u8(2));
  a.op(Opcode::LoadLocal0).op(Opcode::LoadSmallInt, Operand::i8(3)).op(Opcode::Dup2).op(Opcode::BinarySubscr);
  a.op(Opcode::LoadSmallInt, Operand::i8(7)).op(Opcode::InplaceAdd).op(Opcode::Rot3).op(Opcode::StoreSubscr);
  a.op(Opcode::LoadLocal0).op(Opcode::LoadLocal1).op(Opcode::Dup2).op(Opcode::BinarySubscr);
  a.op(Opcode::LoadLocal1).op(Opcode::LoadLocal2).op(Opcode::BinaryMul);
  a.op(Opcode::InplaceSub).op(Opcode::Rot3).op(Opcode::StoreSubscr);
  a.op(Opcode::LoadLocal0).op(Opcode::LoadLocal1).op(Opcode::BinarySubscr).op(Opcode::ReturnValue);
  return run_returning_int(a, spent_nanos, 6);
}

TEST(Assembled, LocalDictUpdateCountsEveryInstructionForThePeriodicCheck) {
  expect_every_instruction_counted(run_local_dict_update, 30);
}

// o.x += 1 through the module frame's local o, an instance of a class
// made here, in a loop of two rounds (the first fills the read's and the
// store's cache entries, the second runs the local's read, Dup and LoadAttr
// as one step and Rot2 and StoreAttr as another), then o.x returned: k
// Nops first, then 33 instructions.
LoopResult run_attr_update(size_t nops, uint64_t spent_nanos) {
  Assembler a(1, 1);
  const auto x = Operand::u16(static_cast<uint16_t>(a.name("x")));
  for (size_t i = 0; i < nops; ++i) a.op(Opcode::Nop);
  a.op(Opcode::LoadGlobal, Operand::u16(0)).op(Opcode::StoreLocal, Operand::u8(0));
  a.op(Opcode::LoadSmallInt, Operand::i8(5)).op(Opcode::LoadLocal0).op(Opcode::StoreAttr, x);
  a.op(Opcode::LoadSmallInt, Operand::i8(1)).op(Opcode::LoadSmallInt, Operand::i8(2));
  a.op(Opcode::BuildTuple, Operand::u16(2)).op(Opcode::GetIter);
  const size_t top = a.b().offset();
  auto exit = a.b().emit_jump(Opcode::ForIter);
  EXPECT_TRUE(exit.ok());
  a.op(Opcode::Pop).op(Opcode::LoadLocal0).op(Opcode::Dup).op(Opcode::LoadAttr, x);
  a.op(Opcode::LoadSmallInt, Operand::i8(1)).op(Opcode::InplaceAdd).op(Opcode::Rot2).op(Opcode::StoreAttr, x);
  EXPECT_TRUE(a.b().emit_jump_to(true, top).ok());
  EXPECT_TRUE(a.b().patch_jump(*exit).ok());
  a.op(Opcode::LoadLocal0).op(Opcode::LoadAttr, x).op(Opcode::ReturnValue);
  const ResourceTracker t = spent_tracker(spent_nanos);
  AsmRun run(a.finish(), t);
  auto cls = run.heap->allocate_object(ClassObject{ClassName{std::nullopt, "C"}, Dict{}, {}, std::nullopt});
  EXPECT_TRUE(cls.ok());
  auto inst = run.heap->allocate_object(Instance(cls.ok() ? *cls : 0));
  EXPECT_TRUE(inst.ok());
  run.vm->globals[0] = Value::ref(inst.ok() ? *inst : 0);
  LoopResult r = run.vm->dispatch_loop();
  if (r.ok()) {
    EXPECT_EQ(returned(r).as_int(), 7);
  }
  return r;
}

// The fused attribute steps of o.x op= y run three and two instructions
// at once, but each counts for the periodic check: wherever the 256th
// falls in the sequence, the check runs before it.
TEST(Assembled, AttributeUpdateCountsEveryInstructionForThePeriodicCheck) {
  expect_every_instruction_counted(run_attr_update, 33);
}

// for a, b in [(1, 2), (3, 4)] into the module frame's two locals, with
// a + b returned: k Nops first, then 23 instructions. A loop's step may
// store its item's unpacked values at once, but the unpack and each store
// still count for the periodic check.
LoopResult run_unpacking_loop(size_t nops, uint64_t spent_nanos) {
  Assembler a(0, 2);
  for (size_t i = 0; i < nops; ++i) a.op(Opcode::Nop);
  a.op(Opcode::LoadSmallInt, Operand::i8(1)).op(Opcode::LoadSmallInt, Operand::i8(2));
  a.op(Opcode::BuildTuple, Operand::u16(2)).op(Opcode::LoadSmallInt, Operand::i8(3));
  a.op(Opcode::LoadSmallInt, Operand::i8(4)).op(Opcode::BuildTuple, Operand::u16(2));
  a.op(Opcode::BuildList, Operand::u16(2)).op(Opcode::GetIter);
  const size_t top = a.b().offset();
  auto exit = a.b().emit_jump(Opcode::ForIter);
  EXPECT_TRUE(exit.ok());
  a.op(Opcode::UnpackSequence, Operand::u8(2)).op(Opcode::StoreLocal, Operand::u8(0));
  a.op(Opcode::StoreLocal, Operand::u8(1));
  EXPECT_TRUE(a.b().emit_jump_to(true, top).ok());
  EXPECT_TRUE(a.b().patch_jump(*exit).ok());
  a.op(Opcode::LoadLocal, Operand::u8(0)).op(Opcode::LoadLocal, Operand::u8(1)).op(Opcode::BinaryAdd);
  a.op(Opcode::ReturnValue);
  return run_returning_int(a, spent_nanos, 7);
}

TEST(Assembled, LoopUnpackCountsEveryInstructionForThePeriodicCheck) {
  expect_every_instruction_counted(run_unpacking_loop, 23);
}

// for k, v in {1: 2, 3: 4}.items() into the module frame's two locals,
// with k + v returned: k Nops first, then 22 instructions. The loop's step
// stores each key and value at once; the stores count for the periodic
// check, but the unpack between them is not counted (it never was), so the
// check runs before the 256th counted instruction, two of the 22 not
// counted.
LoopResult run_items_loop(size_t nops) {
  Assembler a(0, 2);
  for (size_t i = 0; i < nops; ++i) a.op(Opcode::Nop);
  for (int8_t k = 1; k <= 4; ++k) a.op(Opcode::LoadSmallInt, Operand::i8(k));
  a.op(Opcode::BuildDict, Operand::u16(2));
  a.op(Opcode::CallAttr, Operand::u16u8(static_cast<uint16_t>(a.name("items")), 0)).op(Opcode::GetIter);
  const size_t top = a.b().offset();
  auto exit = a.b().emit_jump(Opcode::ForIter);
  EXPECT_TRUE(exit.ok());
  a.op(Opcode::UnpackSequence, Operand::u8(2)).op(Opcode::StoreLocal, Operand::u8(0));
  a.op(Opcode::StoreLocal, Operand::u8(1));
  EXPECT_TRUE(a.b().emit_jump_to(true, top).ok());
  EXPECT_TRUE(a.b().patch_jump(*exit).ok());
  a.op(Opcode::LoadLocal, Operand::u8(0)).op(Opcode::LoadLocal, Operand::u8(1)).op(Opcode::BinaryAdd);
  a.op(Opcode::ReturnValue);
  const ResourceTracker t = spent_tracker(1);
  AsmRun run(a.finish(), t);
  LoopResult r = run.vm->dispatch_loop();
  if (r.ok()) {
    EXPECT_EQ(returned(r).as_int(), 7);
  }
  return r;
}

TEST(Assembled, DictItemsLoopCountsItsStoresForThePeriodicCheck) {
  EXPECT_TRUE(run_items_loop(235).ok());  // 255 counted
  for (size_t nops = 236; nops <= 256; ++nops) {
    LoopResult r = run_items_loop(nops);
    ASSERT_FALSE(r.ok()) << nops;
    EXPECT_EQ(r.error().raise().exc.exc_type, ExcType::TimeoutError) << nops;
  }
}

// s = 0; for d in (1, [2], 3): s = s + 1; then [] returned: k Nops first,
// then 32 instructions, the display the 7th. Where the clock leaves room
// for both, the display and the GetIter after it run as one step that makes
// the tuple and its iterator at once; `kept` takes the finished machine.
LoopResult run_display_loop(size_t nops, uint64_t spent_nanos, std::unique_ptr<AsmRun>* kept = nullptr) {
  Assembler a(0, 2);
  for (size_t i = 0; i < nops; ++i) a.op(Opcode::Nop);
  a.op(Opcode::LoadSmallInt, Operand::i8(0)).op(Opcode::StoreLocal, Operand::u8(0));
  a.op(Opcode::LoadSmallInt, Operand::i8(1)).op(Opcode::LoadSmallInt, Operand::i8(2));
  a.op(Opcode::BuildList, Operand::u16(1)).op(Opcode::LoadSmallInt, Operand::i8(3));
  a.op(Opcode::BuildTuple, Operand::u16(3)).op(Opcode::GetIter);
  const size_t top = a.b().offset();
  auto exit = a.b().emit_jump(Opcode::ForIter);
  EXPECT_TRUE(exit.ok());
  a.op(Opcode::StoreLocal, Operand::u8(1)).op(Opcode::LoadLocal, Operand::u8(0));
  a.op(Opcode::LoadSmallInt, Operand::i8(1)).op(Opcode::BinaryAdd).op(Opcode::StoreLocal, Operand::u8(0));
  EXPECT_TRUE(a.b().emit_jump_to(true, top).ok());
  EXPECT_TRUE(a.b().patch_jump(*exit).ok());
  a.op(Opcode::BuildList, Operand::u16(0)).op(Opcode::ReturnValue);
  const ResourceTracker t = spent_tracker(spent_nanos);
  auto run = std::make_unique<AsmRun>(a.finish(), t);
  LoopResult r = run->vm->dispatch_loop();
  if (kept != nullptr) *kept = std::move(run);
  return r;
}

TEST(Assembled, DisplayLoopStartCountsEveryInstructionForThePeriodicCheck) {
  expect_every_instruction_counted([](size_t nops, uint64_t spent) { return run_display_loop(nops, spent); }, 32);
}

// The display and its iterator made in one step, or in two where the
// display is the 256th instruction and the check runs between them, leave
// the same heap: the list made after the loop takes the same freed id, and
// the charges, free ids and collection count agree.
TEST(Assembled, DisplayLoopStartLeavesTheHeapAsTwoStepsDo) {
  struct Seen {
    HeapId list;
    uint64_t live;
    std::vector<HeapId> free;
    uint32_t allocations;
  };
  auto seen = [](size_t nops) {
    std::unique_ptr<AsmRun> run;
    LoopResult r = run_display_loop(nops, 0, &run);
    const Value list = returned(r);
    EXPECT_TRUE(list.is(ValueKind::Ref) && run->heap->get(list.as_ref()).get<List>() != nullptr) << nops;
    Seen s{list.is(ValueKind::Ref) ? list.as_ref() : 0, run->heap->account().live(),
           std::vector<HeapId>(run->heap->free_ids().begin(), run->heap->free_ids().end()),
           run->heap->allocation_counter()};
    run->heap->release(list);
    return s;
  };
  const Seen apart = seen(249);  // the display is the 256th instruction
  for (size_t nops : {size_t{0}, size_t{248}}) {
    const Seen fused = seen(nops);
    EXPECT_EQ(fused.list, apart.list) << nops;
    EXPECT_EQ(fused.live, apart.live) << nops;
    EXPECT_EQ(fused.free, apart.free) << nops;
    EXPECT_EQ(fused.allocations, apart.allocations) << nops;
  }
}

// i = 0; k = 3; while i < k: i = i + 1; then (i if i == 3 else None)
// returned through a Jump to the ReturnValue: k Nops first, then 42
// instructions. Each comparison of ints runs with the conditional jump
// after it (and i == 3 and i + 1 with the local's read as well), and the
// Jump with the return it reaches, but every instruction still counts for
// the periodic check.
LoopResult run_branching_loop(size_t nops, uint64_t spent_nanos) {
  Assembler a(0, 2);
  for (size_t i = 0; i < nops; ++i) a.op(Opcode::Nop);
  a.op(Opcode::LoadSmallInt, Operand::i8(0)).op(Opcode::StoreLocal, Operand::u8(0));
  a.op(Opcode::LoadSmallInt, Operand::i8(3)).op(Opcode::StoreLocal, Operand::u8(1));
  const size_t top = a.b().offset();
  a.op(Opcode::LoadLocal0).op(Opcode::LoadLocal1).op(Opcode::CompareLt);
  auto exit = a.b().emit_jump(Opcode::JumpIfFalse);
  EXPECT_TRUE(exit.ok());
  a.op(Opcode::LoadLocal0).op(Opcode::LoadSmallInt, Operand::i8(1)).op(Opcode::BinaryAdd);
  a.op(Opcode::StoreLocal, Operand::u8(0));
  EXPECT_TRUE(a.b().emit_jump_to(true, top).ok());
  EXPECT_TRUE(a.b().patch_jump(*exit).ok());
  a.op(Opcode::LoadLocal0).op(Opcode::LoadSmallInt, Operand::i8(3)).op(Opcode::CompareEq);
  auto equal = a.b().emit_jump(Opcode::JumpIfTrue);
  EXPECT_TRUE(equal.ok());
  a.op(Opcode::LoadNone);
  auto none_out = a.b().emit_jump(Opcode::Jump);
  EXPECT_TRUE(none_out.ok());
  EXPECT_TRUE(a.b().patch_jump(*equal).ok());
  a.op(Opcode::LoadLocal0);
  auto out = a.b().emit_jump(Opcode::Jump);
  EXPECT_TRUE(out.ok());
  EXPECT_TRUE(a.b().patch_jump(*none_out).ok());
  EXPECT_TRUE(a.b().patch_jump(*out).ok());
  a.op(Opcode::ReturnValue);
  return run_returning_int(a, spent_nanos, 3);
}

TEST(Assembled, CompareBranchAndJumpToReturnCountEveryInstructionForThePeriodicCheck) {
  expect_every_instruction_counted(run_branching_loop, 42);
}

// n = 0; best = None; for x in [1, 2, 3]: (if best is None: best = x);
// n = n + x; then w = best is not None and n * 10 + best + w returned:
// k Nops first, then 57 instructions. The loop's step runs with the store
// of its item and the jump back with the step, the local's read with its
// copy into another local and with its test against None and the jump
// after it, but every instruction still counts for the periodic check.
LoopResult run_storing_loop(size_t nops, uint64_t spent_nanos) {
  Assembler a(0, 3);
  for (size_t i = 0; i < nops; ++i) a.op(Opcode::Nop);
  a.op(Opcode::LoadSmallInt, Operand::i8(0)).op(Opcode::StoreLocal, Operand::u8(0));
  a.op(Opcode::LoadNone).op(Opcode::StoreLocal, Operand::u8(2));
  a.op(Opcode::LoadSmallInt, Operand::i8(1)).op(Opcode::LoadSmallInt, Operand::i8(2));
  a.op(Opcode::LoadSmallInt, Operand::i8(3)).op(Opcode::BuildList, Operand::u16(3)).op(Opcode::GetIter);
  const size_t top = a.b().offset();
  auto exit = a.b().emit_jump(Opcode::ForIter);
  EXPECT_TRUE(exit.ok());
  a.op(Opcode::StoreLocal, Operand::u8(1));
  a.op(Opcode::LoadLocal, Operand::u8(2)).op(Opcode::LoadNone).op(Opcode::CompareIs);
  auto skip = a.b().emit_jump(Opcode::JumpIfFalse);
  EXPECT_TRUE(skip.ok());
  a.op(Opcode::LoadLocal, Operand::u8(1)).op(Opcode::StoreLocal, Operand::u8(2));
  EXPECT_TRUE(a.b().patch_jump(*skip).ok());
  a.op(Opcode::LoadLocal0).op(Opcode::LoadLocal1).op(Opcode::BinaryAdd).op(Opcode::StoreLocal, Operand::u8(0));
  EXPECT_TRUE(a.b().emit_jump_to(true, top).ok());
  EXPECT_TRUE(a.b().patch_jump(*exit).ok());
  a.op(Opcode::LoadLocal, Operand::u8(2)).op(Opcode::LoadNone).op(Opcode::CompareIsNot);
  a.op(Opcode::StoreLocal, Operand::u8(1));
  a.op(Opcode::LoadLocal0).op(Opcode::LoadSmallInt, Operand::i8(10)).op(Opcode::BinaryMul);
  a.op(Opcode::LoadLocal2).op(Opcode::BinaryAdd).op(Opcode::LoadLocal1).op(Opcode::BinaryAdd);
  a.op(Opcode::ReturnValue);
  return run_returning_int(a, spent_nanos, 62);
}

TEST(Assembled, LoopStoreAndNoneTestCountEveryInstructionForThePeriodicCheck) {
  expect_every_instruction_counted(run_storing_loop, 57);
}

// Comparisons followed by a JumpIfTrue over `0; return`: two ints or two
// floats run with the jump, any other pair leaves its bool to it, and each
// branch answers as the comparison does. A jump cut short at the code's end
// never runs: the code is refused when made.
TEST(Assembled, CompareBranchAnswersForEveryOperandPair) {
  const double nan = std::nan("");
  struct Case {
    Value left;
    Value right;
    Opcode op;
    int64_t taken;
  };
  const Case cases[] = {
      {Value::integer(1), Value::integer(2), Opcode::CompareLt, 1},
      {Value::integer(2), Value::integer(2), Opcode::CompareLt, 0},
      {Value::integer(INT64_MIN), Value::integer(INT64_MAX), Opcode::CompareGe, 0},
      {Value::integer(-1), Value::integer(-1), Opcode::CompareLe, 1},
      {Value::integer(3), Value::integer(2), Opcode::CompareGt, 1},
      {Value::integer(3), Value::integer(3), Opcode::CompareNe, 0},
      {Value::integer(3), Value::integer(3), Opcode::CompareEq, 1},
      {Value::floating(2.5), Value::floating(2.5), Opcode::CompareGe, 1},
      {Value::floating(nan), Value::floating(nan), Opcode::CompareEq, 0},
      {Value::floating(nan), Value::floating(nan), Opcode::CompareNe, 1},
      {Value::floating(nan), Value::floating(1.0), Opcode::CompareLe, 0},
      {Value::floating(0.0), Value::floating(-0.0), Opcode::CompareEq, 1},
      {Value::floating(2.5), Value::integer(2), Opcode::CompareGt, 1},
      {Value::integer(2), Value::floating(2.0), Opcode::CompareEq, 1},
      {Value::boolean(true), Value::integer(1), Opcode::CompareEq, 1},
      {Value::boolean(true), Value::integer(2), Opcode::CompareGe, 0},
      {Value::none(), Value::none(), Opcode::CompareEq, 1},
  };
  const auto u8 = [](Opcode op) { return static_cast<uint8_t>(op); };
  for (const Case& c : cases) {
    AsmRun run(Assembler().raw({u8(Opcode::LoadConst), 0, 0, u8(Opcode::LoadConst), 1, 0, u8(c.op),
                                u8(Opcode::JumpIfTrue), 3, 0, u8(Opcode::LoadSmallInt), 0, u8(Opcode::ReturnValue),
                                u8(Opcode::LoadSmallInt), 1, u8(Opcode::ReturnValue)},
                               {c.left, c.right}));
    LoopResult r = run.vm->run();
    EXPECT_EQ(returned(r).as_int(), c.taken) << opcode_name(c.op);
    EXPECT_EQ(run.vm->stack.size(), 0u) << opcode_name(c.op);
  }
  // A conditional jump cut short after a comparison is refused with the
  // code, before the fused pair could read its operand.
  EXPECT_FATAL((void)Assembler().raw({u8(Opcode::LoadSmallInt), 1, u8(Opcode::LoadSmallInt), 2, u8(Opcode::CompareLt),
                                      u8(Opcode::JumpIfFalse), 0}),
               "bytecode ends inside the instruction at offset 5");
}

// Bytes that are no run of whole instructions, and jumps off the
// instructions' starts, are refused when the code is made, so that the
// machine reads operands and jumps untested.
TEST(Assembled, MalformedBytecodeIsRefusedWhenMade) {
  const auto u8 = [](Opcode op) { return static_cast<uint8_t>(op); };
  struct Case {
    std::vector<uint8_t> bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      // Every byte past the opcodes, first or after whole instructions.
      {{122}, "invalid opcode in bytecode at offset 0"},
      {{123}, "invalid opcode in bytecode at offset 0"},
      {{200}, "invalid opcode in bytecode at offset 0"},
      {{Bytecode::kCodeEnd}, "invalid opcode in bytecode at offset 0"},
      {{u8(Opcode::LoadNone), u8(Opcode::Pop), 200}, "invalid opcode in bytecode at offset 2"},
      // An operand cut short, of each width and of a keyword list.
      {{u8(Opcode::LoadConst), 0}, "bytecode ends inside the instruction at offset 0"},
      {{u8(Opcode::LoadNone), u8(Opcode::StoreLocal)}, "bytecode ends inside the instruction at offset 1"},
      {{u8(Opcode::LoadGlobalCallable), 0, 0, 0}, "bytecode ends inside the instruction at offset 0"},
      {{u8(Opcode::CallFunctionKw), 1, 2, 5, 0}, "bytecode ends inside the instruction at offset 0"},
      {{u8(Opcode::Jump), 0}, "bytecode ends inside the instruction at offset 0"},
      // Jumps past the end, before the start, and into an operand.
      {{u8(Opcode::Jump), 0x10, 0x00}, "the jump at offset 0 lands outside the code"},
      {{u8(Opcode::Jump), 0x01, 0x00}, "the jump at offset 0 lands outside the code"},
      {{u8(Opcode::Jump), 0xff, 0x7f}, "the jump at offset 0 lands outside the code"},
      {{u8(Opcode::Jump), 0xf0, 0xff}, "the jump at offset 0 lands outside the code"},
      {{u8(Opcode::Nop), u8(Opcode::Jump), 0xfb, 0xff}, "the jump at offset 1 lands outside the code"},
      {{u8(Opcode::LoadFalse), u8(Opcode::JumpIfFalse), 0x40, 0x00}, "the jump at offset 1 lands outside the code"},
      {{u8(Opcode::LoadSmallInt), 7, u8(Opcode::Jump), 0xfc, 0xff}, "the jump at offset 2 lands inside an instruction"},
      {{u8(Opcode::LoadTrue), u8(Opcode::JumpIfTrueOrPop), 1, 0, u8(Opcode::LoadSmallInt), 3},
       "the jump at offset 1 lands inside an instruction"},
      {{u8(Opcode::ForIter), 1, 0, u8(Opcode::LoadConst), 0, 0}, "the jump at offset 0 lands inside an instruction"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_FATAL((void)Bytecode(c.bytes), c.text);
    EXPECT_FATAL((void)Assembler().raw(c.bytes), c.text);
  }
  // An exception handler off the instructions' starts, past the end or
  // into an operand, is refused as the code is finished.
  for (const uint32_t handler : {7u, 200u, 1u}) {
    Assembler a;
    a.op(Opcode::LoadSmallInt, Operand::i8(1)).op(Opcode::LoadSmallInt, Operand::i8(0)).op(Opcode::BinaryFloorDiv);
    ASSERT_TRUE(a.b().add_exception_entry(0, 5, handler, 0, 0, 0).ok());
    a.op(Opcode::ReturnValue);
    EXPECT_FATAL((void)a.finish(),
                 "the exception handler at offset " + std::to_string(handler) + " is no instruction's start");
  }
}

TEST(Assembled, BrokenBytecodeIsFatal) {
  const uint8_t pop = static_cast<uint8_t>(Opcode::Pop);
  const uint8_t nop = static_cast<uint8_t>(Opcode::Nop);
  const uint8_t load_const = static_cast<uint8_t>(Opcode::LoadConst);
  {
    AsmRun run(Assembler().raw({pop}));
    EXPECT_FATAL((void)run.vm->run(), "stack underflow");
  }
  {
    AsmRun run(Assembler().raw({load_const, 1, 0}, {Value::none()}));
    EXPECT_FATAL_MATCHES((void)run.vm->run(), "index out of range");
  }
  {
    AsmRun run(Assembler().raw({nop}));
    EXPECT_FATAL_MATCHES((void)run.vm->run(), "index out of range");
  }
  // The code's end reached by running off it from an instruction with its
  // own case in the loop.
  {
    AsmRun run(Assembler().raw({static_cast<uint8_t>(Opcode::LoadNone)}));
    EXPECT_FATAL((void)run.vm->run(), "index out of range: fetch past the end of the bytecode");
  }
  {
    AsmRun run(Assembler().raw({nop}));
    EXPECT_FATAL((void)run.vm->pop_frame(), "cannot pop the root frame");
  }
}

// The code's end met by every way an offset gets there: run off from a case
// of the loop's own with an operand, from the handler table, by a jump and a
// conditional jump that land on it, by a loop's end and its item's store
// landing on it, and by an exception handler recorded at it. Each fails at
// the fetch with the same text.
TEST(Assembled, EveryArrivalAtTheCodesEndIsTheSameFatalError) {
  const auto u8 = [](Opcode op) { return static_cast<uint8_t>(op); };
  const std::vector<std::vector<uint8_t>> codes = {
      {u8(Opcode::LoadSmallInt), 7},
      {u8(Opcode::Nop)},
      {u8(Opcode::Jump), 0x00, 0x00},
      {u8(Opcode::LoadTrue), u8(Opcode::JumpIfTrue), 0x00, 0x00},
      {u8(Opcode::BuildList), 0, 0, u8(Opcode::GetIter), u8(Opcode::ForIter), 0x00, 0x00},
      {u8(Opcode::LoadSmallInt), 1, u8(Opcode::BuildList), 1, 0, u8(Opcode::GetIter), u8(Opcode::ForIter), 0x03, 0x00,
       u8(Opcode::StoreGlobal), 0, 0},
  };
  for (const std::vector<uint8_t>& code : codes) {
    SCOPED_TRACE(::testing::PrintToString(code));
    AsmRun run(Assembler(1).raw(code));
    EXPECT_FATAL((void)run.vm->run(), "index out of range: fetch past the end of the bytecode");
  }
  Assembler a;
  a.op(Opcode::LoadSmallInt, Operand::i8(1)).op(Opcode::LoadSmallInt, Operand::i8(0)).op(Opcode::BinaryFloorDiv);
  ASSERT_TRUE(a.b().add_exception_entry(0, 5, 6, 0, 0, 0).ok());
  a.op(Opcode::ReturnValue);
  AsmRun run(a.finish());
  EXPECT_FATAL((void)run.vm->run(), "index out of range: fetch past the end of the bytecode");
}

// A jump to the end as the 255th instruction: the periodic check before
// the next fetch ends the run first, as it does before any 256th; one
// instruction earlier the fetch fails.
TEST(Assembled, PeriodicCheckComesBeforeTheFetchPastTheEnd) {
  for (const size_t nops : {253, 254}) {
    Assembler a;
    for (size_t i = 0; i < nops; ++i) a.op(Opcode::Nop);
    a.op(Opcode::Jump, Operand::offset(0));
    const ResourceTracker t = spent_tracker(1);
    AsmRun run(a.finish(), t);
    if (nops == 253) {
      EXPECT_FATAL((void)run.vm->dispatch_loop(), "index out of range: fetch past the end of the bytecode");
      continue;
    }
    LoopResult r = run.vm->dispatch_loop();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().raise().exc.exc_type, ExcType::TimeoutError);
  }
}

// The end byte the machine reads is no part of the code: not in its size,
// its bytes or its comparison.
TEST(Assembled, CodesEndByteIsNoPartOfTheCode) {
  for (const std::vector<uint8_t>& bytes :
       {std::vector<uint8_t>{}, {1, 2, 3}, {static_cast<uint8_t>(Opcode::LoadSmallInt), Bytecode::kCodeEnd}}) {
    const Bytecode b(bytes);
    EXPECT_EQ(b.size(), bytes.size());
    EXPECT_TRUE(b == bytes);
    EXPECT_EQ(std::vector<uint8_t>(b.view().begin(), b.view().end()), bytes);
    for (size_t i = 0; i < Bytecode::kEndBytes; ++i) EXPECT_EQ(b.data()[bytes.size() + i], Bytecode::kCodeEnd);
    std::vector<uint8_t> with_end = bytes;
    with_end.push_back(Bytecode::kCodeEnd);
    EXPECT_FALSE(b == with_end);
  }
}

TEST(Assembled, LoadConstOfInternedBigIntegers) {
  Assembler a;
  const LongIntId small = a.b().interns().long_int_count();
  auto huge = BigInt::from_digits("9223372036854775808", 10);
  ASSERT_TRUE(huge.ok());
  auto& interns = const_cast<Interns&>(a.b().interns());
  interns.intern_long_int(BigInt(INT64_MIN));
  interns.intern_long_int(std::move(*huge));
  auto c0 = a.b().add_constant(Value::intern_long_int(small));
  auto c1 = a.b().add_constant(Value::intern_long_int(small + 1));
  a.op(Opcode::LoadConst, Operand::u16(*c0)).op(Opcode::LoadConst, Operand::u16(*c1));
  a.op(Opcode::LoadConst, Operand::u16(*c1)).op(Opcode::BuildTuple, Operand::u16(3)).op(Opcode::ReturnValue);
  AsmRun run(a.finish());
  LoopResult r = run.vm->run();
  const Value t = returned(r);
  const auto& items = run.heap->get(t.as_ref()).get<Tuple>()->items;
  EXPECT_EQ(items[0].as_int(), INT64_MIN);
  ASSERT_TRUE(items[1].is(ValueKind::Ref));
  ASSERT_TRUE(items[2].is(ValueKind::Ref));
  EXPECT_NE(items[1].as_ref(), items[2].as_ref());
  run.heap->release(t);
}

}  // namespace
}  // namespace jeq::interp
