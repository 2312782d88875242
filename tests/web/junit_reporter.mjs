// A reporter for node's test runner that writes JUnit XML, as ctest's
// --output-junit does, so that ./dev test counts each browser test in its
// totals (scripts/suite_totals.py): a test case per test, suites left out,
// a failure with its message. (Node 18 has no junit reporter of its own.)
//
//   node --test --test-reporter=./tests/web/junit_reporter.mjs \
//     --test-reporter-destination=results.xml tests/web/page.test.mjs

function escape(text) {
  return String(text).replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c])
    // XML 1.0 takes no control characters but tab, newline and return.
    .replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f]/g, "");
}

export default async function* junit(source) {
  const cases = [];
  for await (const event of source) {
    if (event.type !== "test:pass" && event.type !== "test:fail") continue;
    const { data } = event;
    if (data.details && data.details.type === "suite") continue;
    const seconds = ((data.details && data.details.duration_ms) || 0) / 1000;
    let body = "";
    if (event.type === "test:fail") {
      const error = data.details && data.details.error;
      const cause = error && error.cause ? error.cause : error;
      const message = cause ? cause.message || String(cause) : "failed";
      body = `<failure message="${escape(message)}">${escape((cause && cause.stack) || message)}</failure>`;
    } else if (data.skip !== undefined && data.skip !== false) {
      body = `<skipped message="${escape(data.skip === true ? "skipped" : data.skip)}"/>`;
    }
    cases.push(`  <testcase classname="web.page" name="${escape(data.name)}" time="${seconds.toFixed(3)}">${body}</testcase>\n`);
  }
  const failures = cases.filter((c) => c.includes("<failure")).length;
  const skipped = cases.filter((c) => c.includes("<skipped")).length;
  yield '<?xml version="1.0" encoding="UTF-8"?>\n';
  yield `<testsuite name="web.page" tests="${cases.length}" failures="${failures}" skipped="${skipped}">\n`;
  for (const c of cases) yield c;
  yield "</testsuite>\n";
}
