// Runs the Inspector's CLI against kivo-mcp in file mode (a new song in a
// scratch folder): tools/list with the strict schema check, whose findings
// come back in the JSON answer. Every finding is printed; any fails the run.
import { execFile } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const program = process.argv[2];
const cli = fileURLToPath(
  new URL("./node_modules/@modelcontextprotocol/inspector/clients/cli/build/index.js", import.meta.url));
const scratch = mkdtempSync(join(tmpdir(), "kivo-inspector-"));

function run(args) {
  return new Promise((resolve) => {
    execFile(process.execPath, [cli, ...args], { timeout: 120000, maxBuffer: 64 << 20 },
             (error, stdout, stderr) => resolve({ error, stdout, stderr }));
  });
}

let failed = false;
try {
  const song = join(scratch, "song.kivo");
  const { error, stdout, stderr } = await run(
    ["--method", "tools/list", "--strict", "--format", "json", "--transport", "stdio", program, "--new", "--quiet", song]);
  if (error) {
    console.log(`the Inspector failed: ${error.message}\n${stderr}`);
    failed = true;
  } else {
    const answer = JSON.parse(stdout);
    const tools = answer.result?.tools ?? [];
    const findings = answer.schemaFindings ?? [];
    console.log(`${tools.length} tools listed`);
    if (tools.length === 0) {
      console.log("no tools listed");
      failed = true;
    }
    for (const { toolName, findings: each } of findings) {
      for (const f of each) console.log(`${f.severity}: ${toolName} ${f.schema}.${f.path}: ${f.rule}: ${f.issue}`);
      failed = true;
    }
    if (/warning|error/i.test(stderr)) {
      console.log(`the Inspector said:\n${stderr}`);
      failed = true;
    }
  }
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
