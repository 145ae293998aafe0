// What every SDK check does with a tool call: the text of its answer, logged
// in one line, and a failure when it answers an error.
export function fail(message) {
  console.error(`FAILED: ${message}`);
  process.exitCode = 1;
  throw new Error(message);
}

export function textOf(result) {
  return (result.content ?? []).map((c) => c.text ?? "").join("\n");
}

// A call on a loaded machine under the sanitizers may take far longer than
// the SDK's one-minute default; only a hung server should fail by the clock,
// and ctest's own limit stops the check before this one does.
const kCallMs = 600000;

export async function call(client, name, args) {
  const result = await client.callTool({ name, arguments: args }, undefined, { timeout: kCallMs });
  const text = textOf(result);
  console.log(`${name}: ${text.split("\n")[0].slice(0, 160)}`);
  if (result.isError) fail(`${name} answered an error: ${text}`);
  return text;
}
