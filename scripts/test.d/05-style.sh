# Style, first and fast: the C++ is formatted as .clang-format says, the web application's
# TypeScript type-checks in strict mode
# (tsc -b over every package's project, see tsconfig.json) and passes eslint
# (eslint.config.js: the import zones between the app, its features and the packages, and
# the rules of hooks).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"

# Every C++ file the repository tracks follows .clang-format; a deviation fails with the
# file and line, and `clang-format -i FILE` fixes it.
echo "style: clang-format"
mapfile -t cpp_files < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.cc')
clang-format --dry-run --Werror "${cpp_files[@]}"

echo "style: tsc -b"
npx tsc -b
echo "style: eslint"
npx eslint --max-warnings=0 .
echo "style: TypeScript checks passed"
