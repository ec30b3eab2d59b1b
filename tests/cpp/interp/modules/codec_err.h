// The err() helper of the codec programs: the kind and text of the error a
// call raises (binascii.Error before ValueError, its base), or the result.
#pragma once

#include <string>

namespace jeq::interp::testing {

inline std::string with_codec_err(const std::string& body) {
  return "import base64, binascii\n"
         "def err(f):\n"
         "    try:\n"
         "        return f()\n"
         "    except binascii.Error as e:\n"
         "        return 'Error: ' + str(e)\n"
         "    except ValueError as e:\n"
         "        return 'ValueError: ' + str(e)\n"
         "    except TypeError as e:\n"
         "        return 'TypeError: ' + str(e)\n"
         "    except OverflowError as e:\n"
         "        return 'OverflowError: ' + str(e)\n"
         "    except AssertionError as e:\n"
         "        return 'AssertionError: ' + str(e)\n" +
         body;
}

}  // namespace jeq::interp::testing
