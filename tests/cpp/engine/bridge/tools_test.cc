// The dispatcher, the argument binding and the six single-step tools.
#include "engine/bridge/tools.h"

#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "engine/bridge/tool_args.h"
#include "support/expect_fatal.h"

namespace jeq::engine::testing {
namespace {

using interp::TeskObject;

// Seeds a small tree in which "empty" can be removed without recursion, "src" cannot, and "proj"
// holds a protected .env beside an ordinary file. Paths given to the tools may be relative;
// results come back under /workspace.
class ToolsTest : public BridgeTest {
 protected:
  ToolsTest() {
    tree().file("a", "A").file("f", "abc").file("src/app.py", "print(1)").file("proj/x", "1").file("proj/.env", "K=1");
    tree().dir("empty");
  }
  // Runs one tool and flattens its outcome through describe() into text that starts with "value",
  // "raise" or "denied", so a single string comparison covers both the kind of outcome and its
  // content.
  std::string call(const std::string& name, std::vector<TeskObject> a, std::vector<interp::TeskPair> k = {}) {
    return describe(tool(name, std::move(a), std::move(k)));
  }
};

TEST_F(ToolsTest, BindingErrors) {
  struct Case {
    std::string tool;
    std::vector<TeskObject> args;
    std::vector<interp::TeskPair> kwargs;
    std::string want;
  };
  std::vector<Case> cases;
  cases.push_back({"jeq_read",
                   args(str("a"), boolean(false), integer(1)),
                   {},
                   "raise TypeError: jeq_read() takes at most 2 arguments (3 given)"});
  cases.push_back({"jeq_read", args(str("a")), kwargs(kw("path", str("a"))),
                   "raise TypeError: jeq_read() got multiple values for argument \"path\""});
  // Two keywords with the same name clash just as a positional and a keyword do in the row above,
  // with the same message.
  cases.push_back({"jeq_read", args(), kwargs(kw("path", str("a")), kw("path", str("b"))),
                   "raise TypeError: jeq_read() got multiple values for argument \"path\""});
  cases.push_back({"jeq_read", args(str("a")), kwargs(kw("foo", integer(1))),
                   "raise TypeError: jeq_read() got an unexpected keyword argument \"foo\""});
  // The keyword comes from the script, so it is escaped before it enters the message: the quote
  // and the newline show up as \" and \n.
  cases.push_back({"jeq_read", args(str("a")), kwargs(kw("a\"b\n", integer(1))),
                   "raise TypeError: jeq_read() got an unexpected keyword argument \"a\\\"b\\n\""});
  cases.push_back(
      {"jeq_read", args(integer(5)), {}, "raise TypeError: jeq_read() argument \"path\" must be str or Path, not int"});
  cases.push_back({"jeq_read", args(), {}, "raise TypeError: jeq_read() missing required argument \"path\""});
  cases.push_back({"jeq_read", args(str("a")), kwargs(kw("binary", integer(1))),
                   "raise TypeError: jeq_read() argument \"binary\" must be bool, not int"});
  // The type error for data puts the parameter name in single quotes, unlike the other rows; the
  // missing-argument row below has it in double quotes.
  cases.push_back({"jeq_write",
                   args(str("a"), integer(1)),
                   {},
                   "raise TypeError: jeq_write() argument 'data' must be str or bytes, not int"});
  cases.push_back({"jeq_write", args(str("a")), {}, "raise TypeError: jeq_write() missing required argument \"data\""});
  // A bool is refused where an int is wanted, although Python itself treats bool as a kind of int.
  cases.push_back({"jeq_search", args(str("x")), kwargs(kw("max_results", boolean(true))),
                   "raise TypeError: jeq_search() argument \"max_results\" must be int, not bool"});
  // The type is right and the value is wrong, hence ValueError and not TypeError.
  cases.push_back({"jeq_search", args(str("x")), kwargs(kw("max_results", integer(-1))),
                   "raise ValueError: jeq_search() argument \"max_results\" must be a non-negative integer"});
  // An integer held as a big_int is refused as well. Its type name is still int, so the message
  // reads "must be int, not int".
  cases.push_back({"jeq_search", args(str("x")),
                   kwargs(kw("max_results", TeskObject::big_int({interp::BigIntSign::Positive, {0, 1}}))),
                   "raise TypeError: jeq_search() argument \"max_results\" must be int, not int"});
  // Path objects are accepted for path parameters, but a search query has to be a str.
  cases.push_back({"jeq_search",
                   args(TeskObject::path("/workspace")),
                   {},
                   "raise TypeError: jeq_search() argument \"query\" must be str, not PosixPath"});
  cases.push_back({"jeq_glob",
                   args(str("*"), str("."), integer(1), integer(2)),
                   {},
                   "raise TypeError: jeq_glob() takes at most 3 arguments (4 given)"});
  // At this level an unknown name raises inside the script; serve_tool_call, tested below, fails
  // the call instead.
  cases.push_back({"jeq_nope", args(), {}, "raise RuntimeError: unknown JEQ Tesk tool: jeq_nope"});
  // The arguments are moved out of the row, so the loop takes a mutable reference and labels a
  // failure with the expected text.
  for (Case& c : cases) EXPECT_EQ(call(c.tool, std::move(c.args), std::move(c.kwargs)), c.want) << c.want;

  // The kw() helper is not used here because the key itself has to be an integer.
  std::vector<interp::TeskPair> int_key;
  int_key.push_back({integer(1), integer(2)});
  EXPECT_EQ(call("jeq_read", args(str("a")), std::move(int_key)),
            "raise TypeError: jeq_read() keywords must be strings");
  // Binding comes before any work on the overlay, so none of the refused calls, jeq_write
  // included, left an effect behind.
  EXPECT_EQ(effect_count(), 0u);
}

TEST_F(ToolsTest, BoundArgumentsByPositionAndKeyword) {
  // The order of params decides which name a positional argument fills: "p" goes to index 0, path,
  // and binary arrives by keyword.
  constexpr std::array<std::string_view, 2> params = {"path", "binary"};
  auto positional = args(str("p"));
  auto keywords = kwargs(kw("binary", boolean(true)));
  auto bound = bind_tool_args("t", positional, keywords, params);
  ASSERT_TRUE(bound.ok());
  EXPECT_EQ(tool_arg_path(*bound, "path").value(), "p");
  EXPECT_TRUE(tool_arg_bool(*bound, "binary", false).value());
  // Asking for a name outside params is a mistake in the tool's own code, so it is fatal and does
  // not turn into an error the script could catch.
  EXPECT_FATAL((void)bound->get("other"), "argument helper must request a declared parameter");
}

TEST_F(ToolsTest, ReadWriteListMkdir) {
  EXPECT_EQ(call("jeq_read", args(str("f"))), "value 'abc'");
  EXPECT_EQ(call("jeq_read", args(TeskObject::path("/workspace/f")), kwargs(kw("binary", boolean(true)))),
            "value b'abc'");
  // For a str the result counts characters, so this is 5 although the accented letter makes it six
  // bytes in UTF-8. The bytes appended next count as 2.
  EXPECT_EQ(call("jeq_write", args(str("out.txt"), str("h\xc3\xa9llo"))), "value 5");
  EXPECT_EQ(call("jeq_write", args(str("out.txt"), bytes("!!")), kwargs(kw("append", boolean(true)))), "value 2");
  EXPECT_EQ(content("out.txt"), "h\xc3\xa9llo!!");
  // Without a path the default is /workspace. The result is sorted by name and stops at direct
  // children, so src/app.py is absent.
  EXPECT_EQ(call("jeq_list", args()),
            "value [PosixPath('/workspace/a'), PosixPath('/workspace/empty'), PosixPath('/workspace/f'), "
            "PosixPath('/workspace/out.txt'), PosixPath('/workspace/proj'), PosixPath('/workspace/src')]");
  EXPECT_EQ(call("jeq_list", args(), kwargs(kw("path", TeskObject::path("/workspace/src")))),
            "value [PosixPath('/workspace/src/app.py')]");
  EXPECT_EQ(call("jeq_mkdir", args(str("m/n/o"))), "value None");
  // Repeating the call succeeds because exist_ok defaults to True; the next call turns that off.
  EXPECT_EQ(call("jeq_mkdir", args(str("m/n/o"))), "value None");
  EXPECT_EQ(call("jeq_mkdir", args(str("m/n/o")), kwargs(kw("exist_ok", boolean(false)))),
            "raise FileExistsError: [Errno 17] File exists: 'm/n/o'");
  // With parents=False the missing q is the cause, but the message names the whole requested path.
  EXPECT_EQ(call("jeq_mkdir", args(str("q/r")), kwargs(kw("parents", boolean(false)))),
            "raise FileNotFoundError: [Errno 2] No such file or directory: 'q/r'");
  EXPECT_TRUE(exists("m/n/o"));
}

TEST_F(ToolsTest, Remove) {
  EXPECT_EQ(call("jeq_remove", args(str("missing"))),
            "raise FileNotFoundError: [Errno 2] No such file or directory: 'missing'");
  EXPECT_EQ(call("jeq_remove", args(str("missing")), kwargs(kw("missing_ok", boolean(true)))), "value None");
  EXPECT_EQ(call("jeq_remove", args(str("src"))), "raise OSError: [Errno 39] Directory not empty: 'src'");
  EXPECT_EQ(call("jeq_remove", args(str("empty"))), "value None");
  EXPECT_EQ(call("jeq_remove", args(str("a"))), "value None");
  EXPECT_FALSE(exists("a"));

  // A protected node below a recursive removal: nothing is removed.
  std::vector<DeniedAccess> denials;
  // finish_os_call turns the denial into the PermissionError that the script sees and records it
  // in denials. Through call() the same outcome would read "denied ...".
  FinishedCall f =
      finish_os_call(tool("jeq_remove", args(str("proj")), kwargs(kw("recursive", boolean(true)))), usage_, denials);
  ASSERT_NE(f.as<FinishedCall::Raise>(), nullptr);
  EXPECT_EQ(f.as<FinishedCall::Raise>()->exception.message, "[Errno 13] Permission denied: 'proj/.env'");
  EXPECT_EQ(denials[0].access, policy::AccessKind::Delete);
  EXPECT_TRUE(exists("proj/x"));
  EXPECT_EQ(call("jeq_remove", args(str("src")), kwargs(kw("recursive", boolean(true)))), "value None");
  EXPECT_FALSE(exists("src/app.py"));
  EXPECT_FALSE(exists("src"));
  // Version-control metadata is readable but not removable.
  tree().file(".git/HEAD", "ref");
  // Drops the overlay used so far, so that the next call starts from the tree with .git in it.
  overlay_.reset();
  // The text after "denied" is the path, the pattern it matched and the access refused. proj/.env
  // lies below the root too, but .git is the one reported.
  EXPECT_EQ(call("jeq_remove", args(str(".")), kwargs(kw("recursive", boolean(true)))), "denied .git .git Delete");
}

TEST_F(ToolsTest, Move) {
  EXPECT_EQ(call("jeq_move", args(str("a"), str("b"))), "value PosixPath('/workspace/b')");
  EXPECT_EQ(call("jeq_move", args(str("b"), str("/workspace/c"))), "value PosixPath('/workspace/c')");
  EXPECT_EQ(content("c"), "A");
  // The source is an ordinary file; the refusal concerns the destination, hence RenameTo.
  EXPECT_EQ(call("jeq_move", args(str("c"), str(".env"))), "denied .env **/.env RenameTo");
  EXPECT_EQ(call("jeq_move", args(str("gone"), str("d"))),
            "raise FileNotFoundError: [Errno 2] No such file or directory: 'gone'");
}

TEST_F(ToolsTest, ServingCountsOneCallAndRefusesOtherNames) {
  EngineBudget b = config_.budget;
  b.max_os_calls = 3;
  set_budget(b);
  // Keeps the text of a Fail and reduces the other outcomes to "value" or "raise", which is enough
  // to tell a failed call from an exception raised in the script.
  auto serve = [&](const std::string& name, std::vector<TeskObject> a) {
    FinishedCall f = serve_tool_call(name, a, {}, overlay(), config_, usage_, denials_);
    if (const auto* fail = f.as<FinishedCall::Fail>()) return fail->error.text();
    return std::string(f.as<FinishedCall::Value>() ? "value" : "raise");
  };
  EXPECT_EQ(serve("jeq_move", args(str("a"), str("b"))), "value");  // a rename and a second preparation
  EXPECT_EQ(overlay().effects().back().origin, vfs::EffectOrigin::TeskToolCall);
  // A call that ends in an exception uses up one of the three calls as well.
  EXPECT_EQ(serve("jeq_read", args(str("missing"))), "raise");
  EXPECT_EQ(serve("jeq_write", args(str("n"), str("x"))), "value");
  EXPECT_EQ(usage_.os_calls, 3u);
  const size_t effects = effect_count();
  // The limit is checked before the tool runs: 3 calls are used, a fourth would make 4 > 3, and
  // neither an effect nor the file n2 appears.
  EXPECT_EQ(serve("jeq_write", args(str("n2"), str("x"))), "execution budget failure: OS calls limit exceeded: 4 > 3");
  EXPECT_EQ(effect_count(), effects);
  EXPECT_FALSE(exists("n2"));
  // The call budget is already spent here, yet the error is about the name, so the name is checked
  // before the budget.
  EXPECT_EQ(serve("print", args()), "unsupported Tesk external function call: print");
  // Still 3: neither the call over the limit nor the unsupported name was charged.
  EXPECT_EQ(usage_.os_calls, 3u);
}

}  // namespace
}  // namespace jeq::engine::testing
