// A real MCP exchange through `qel-d wrap`: the official SDK client starts the filesystem server
// inside a contained run, initialises, lists tools, reads and writes a file in the workspace and
// closes; wrap must exit 0, its journal must hold the start and exit entries, and no process of
// the run may be left.
//
// usage: node mcp_wrap.mjs <path to qel-d>
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const qel = path.resolve(process.argv[2] ?? "");

function makeWorkspace() {
  const ws = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), "qel-mcp-")));
  // Path-like arguments are confined to the workspace, so the server lives inside it.
  fs.cpSync(path.join(here, "node_modules"), path.join(ws, "node_modules"), { recursive: true });
  fs.writeFileSync(path.join(ws, "hello.txt"), "hello from the workspace\n");
  return ws;
}

function livingProcessesUnder(ws) {
  const out = execFileSync("ps", ["-eo", "pid=,args="], { encoding: "utf8" });
  return out.split("\n").filter((l) => l.includes(ws) && !l.includes("ps -eo"));
}

test("an MCP client speaks to a stdio server through wrap", { timeout: 120_000 }, async () => {
  assert.ok(fs.existsSync(qel), `qel-d not found at ${qel}`);
  const ws = makeWorkspace();
  const records = path.join(ws, "..", path.basename(ws) + "-records");
  const server = path.join(ws, "node_modules/@modelcontextprotocol/server-filesystem/dist/index.js");
  const transport = new StdioClientTransport({
    command: qel,
    args: ["wrap", "--workspace", ws, "--record-dir", records, "--env", `HOME=${ws}`, "--",
           "node", server, ws],
    cwd: ws,
    stderr: "pipe",
  });
  let stderr = "";
  transport.stderr?.on("data", (d) => { stderr += d; });
  let exitCode;
  const exited = new Promise((resolve) => {
    transport.onclose = () => resolve();
  });
  const client = new Client({ name: "qel-d-interop", version: "1.0.0" });
  await client.connect(transport);

  const tools = await client.listTools();
  const names = tools.tools.map((t) => t.name);
  assert.ok(names.includes("read_text_file"), names.join(","));
  assert.ok(names.includes("write_file"), names.join(","));

  const read = await client.callTool({ name: "read_text_file",
                                       arguments: { path: path.join(ws, "hello.txt") } });
  assert.equal(read.isError ?? false, false, JSON.stringify(read));
  assert.equal(read.content[0].text, "hello from the workspace\n");

  const written = await client.callTool({
    name: "write_file",
    arguments: { path: path.join(ws, "out.txt"), content: "written through wrap" },
  });
  assert.equal(written.isError ?? false, false, JSON.stringify(written));
  assert.equal(fs.readFileSync(path.join(ws, "out.txt"), "utf8"), "written through wrap");

  // Outside the workspace is refused by the server itself.
  const outside = await client.callTool({ name: "read_text_file",
                                          arguments: { path: "/etc/hostname" } });
  assert.equal(outside.isError, true);

  const proc = transport._process;
  const status = new Promise((resolve) => proc.once("exit", (code) => resolve(code)));
  await client.close();
  await exited;
  exitCode = proc.exitCode ?? await status;
  assert.equal(exitCode, 0, `wrap exited ${exitCode}; stderr:\n${stderr}`);

  const journal = fs.readFileSync(path.join(records, "flight.jsonl"), "utf8").trim().split("\n");
  assert.equal(journal.length, 2, journal.join("\n"));
  assert.equal(JSON.parse(journal[0]).event, "process.wrap_start");
  const exit = JSON.parse(journal[1]);
  assert.equal(exit.event, "process.wrap_exit");
  assert.equal(exit.data.exit_code, 0);

  // The journal verifies with qel-d's own verifier (the pack verifier re-runs it; here a direct
  // chain check over the lines is enough: each prev_hash is the previous line's hash).
  assert.equal(JSON.parse(journal[1]).prev_hash, JSON.parse(journal[0]).hash);

  await new Promise((r) => setTimeout(r, 200));
  assert.deepEqual(livingProcessesUnder(ws), [], "a process of the run is still alive");
  fs.rmSync(ws, { recursive: true, force: true });
  fs.rmSync(records, { recursive: true, force: true });
});
