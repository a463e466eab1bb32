"""The namespace check of check-layers on small sources: which lines it finds outside the library's
namespace, and when its findings fail the run."""
import contextlib
import importlib.machinery
import importlib.util
import io
import os
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
loader = importlib.machinery.SourceFileLoader("check_layers", os.path.join(HERE, "check-layers"))
spec = importlib.util.spec_from_loader("check_layers", loader)
layers = importlib.util.module_from_spec(spec)
loader.exec_module(layers)

# (what, library, source, lines the check finds)
CASES = [
    ("all inside", "engine", """
#include "engine/Task.h"
namespace engine {
class Task {
    void run() { if (x) { y(); } }
};
void f();
} // namespace engine
""", []),
    ("a function at global scope", "engine", """
namespace engine {
void f();
}
int g() { return 1; }
""", [5]),
    ("a class at global scope, after one inside", "ui", """
namespace ui { struct A {}; }
class B : public QWidget {
    Q_OBJECT
};
""", [3]),
    ("nested and C++17 nested namespaces, anonymous ones inside", "engine", """
namespace engine::taskfiles { void a(); }
namespace engine {
namespace detail { int b; }
namespace { int c = 2; }
}
""", []),
    ("an anonymous namespace at global scope", "core", """
namespace {
int helper() { return 0; }
}
namespace core { int used = helper(); }
""", [3]),
    ("another library's namespace", "online", """
namespace platform {
void openLink();
}
""", [3]),
    ("the library's name nested in another namespace", "engine", """
namespace platform { namespace engine {
void f();
} }
""", [3]),
    ("Qt's global macros, with and without a semicolon, and forward declarations of Qt classes", "desktop", """
class QWidget;
struct QUrl;
namespace desktop { struct Failure {}; }
Q_DECLARE_METATYPE(desktop::Failure)
Q_DECLARE_TYPEINFO(desktop::Failure, Q_PRIMITIVE_TYPE);
""", []),
    ("a forward declaration of a program class is code too", "ui", """
class claTaskThread;
namespace ui {}
""", [2]),
    ("another library's class or enum declared ahead in that library's namespace; a function there is code", "ui", """
namespace engine {
class Task;
enum class RowIcon;
void helper();
}
namespace ui {}
""", [5]),
    ("comments, strings and preprocessor lines hide nothing and add nothing", "core", """
// int commented();
/* namespace core {
   int also(); */
#define WRAP(x) \\
    int x;
  #if 1
namespace core {
const char* s = "}; int notCode(); {";
const char* r = R"x(} int notCode(); {)x";
char c = '}';
}
#endif
int after;
""", [14]),
    ("a specialization in std is allowed, a global template is not", "engine", """
namespace engine { struct Key {}; }
namespace std { template <> struct hash<engine::Key> { size_t operator()(const engine::Key&) const; }; }
template <> struct std::less<engine::Key> {};
template <class T> T twice(T t) { return t + t; }
""", [5]),
    ("extern C opens no namespace", "platform", """
extern "C" {
int outside(void);
}
namespace platform { extern "C" { int inside(void); } }
""", [3]),
    ("a using directive and a namespace alias at global scope", "engine", """
using namespace engine;
namespace fs = std::filesystem;
namespace engine {}
""", [2, 3]),
]


class Namespaces(unittest.TestCase):
    def test_findings(self):
        for what, library, source, expected in CASES:
            with self.subTest(what):
                self.assertEqual(layers.code_outside_namespace(library, source), expected)

    def test_only_strict_findings_fail(self):
        for problems, strict, status in (([], True, 0), (["src/ui/A.h:3: ..."], False, 0),
                                         (["src/ui/A.h:3: ..."], True, 1)):
            with self.subTest(problems=problems, strict=strict):
                with contextlib.redirect_stderr(io.StringIO()) as err, contextlib.redirect_stdout(io.StringIO()):
                    self.assertEqual(layers.report_namespaces(problems, strict), status)
                for p in problems:
                    self.assertIn(p, err.getvalue())


if __name__ == "__main__":
    unittest.main(verbosity=2)
