// The err() of the module programs: the value of f(), or the name and text
// of the exception it raised (the machine's types have no __name__, so the
// names come from a table, most derived first).
#pragma once

namespace jeq::interp::testing {

inline constexpr const char* kErrHelper =
    "from dataclasses import FrozenInstanceError\n"
    "KINDS = [(FrozenInstanceError, 'FrozenInstanceError'), (ZeroDivisionError, 'ZeroDivisionError'), "
    "(OverflowError, 'OverflowError'), (RecursionError, 'RecursionError'), "
    "(NotImplementedError, 'NotImplementedError'), (TypeError, 'TypeError'), (ValueError, 'ValueError'), "
    "(AttributeError, 'AttributeError')]\n"
    "def err(f):\n"
    "    try:\n"
    "        return f()\n"
    "    except Exception as e:\n"
    "        return [name for kind, name in KINDS if isinstance(e, kind)][0] + ': ' + str(e)\n";

}  // namespace jeq::interp::testing
