// The test helpers' namespace under its two former names, for the tests not yet renamed to
// quarvex::test_support. Remove this file once no test says `test_support::` or `testing::`
// inside quarvex (the second hides GoogleTest's `testing` there).
#pragma once

namespace quarvex {
namespace test_support {}
namespace testing_support = test_support;
namespace testing = test_support;
}  // namespace quarvex
