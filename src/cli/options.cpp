/*
 * Binds each command's option record to a new FlagSet, writing every default into the record as it
 * registers. The set keeps pointers into the record, so the record must stay alive for as long as
 * the set parses; the set itself may be returned by value. protect-env and unprotect-env share
 * their config options through one helper.
 */
#include "cli/options.h"

namespace qel::cli {

FlagSet WrapFlags(WrapOptions& o) {
  FlagSet f("wrap");
  // Wrap's workspace defaults to ".", so its listing shows (default "."), while protect-env's
  // empty workspace shows no default.
  f.String(&o.workspace, "workspace", ".", "Workspace root directory");
  f.Multi(&o.env, "env", "Allowed environment variable KEY=VAL (repeatable)");
  f.Uint(&o.max_mem, "max-mem", 0, "Max memory ceiling in bytes");
  f.Int(&o.max_procs, "max-procs", 0, "Max process count");
  // A zero timeout counts as a zero default, so the listing gives it no default text.
  f.Duration(&o.timeout, "timeout", std::chrono::nanoseconds(0), "Process timeout");
  f.Bool(&o.rollback, "rollback", false, "Enable snapshot rollback on S2/S3");
  f.String(&o.record_dir, "record-dir", "", "Flight recorder journal output directory");
  return f;
}

FlagSet ProxyFlags(ProxyOptions& o) {
  FlagSet f("proxy");
  f.String(&o.listen, "listen", "127.0.0.1:8402", "Gateway listen address");
  f.Multi(&o.origin, "origin", "Allowed HTTP Origin header (repeatable)");
  f.Multi(&o.allow_domain, "allow-domain", "Allowed egress domain (repeatable)");
  f.String(&o.record_dir, "record-dir", "", "Flight recorder journal output directory");
  f.String(&o.evidence_out, "evidence-out", "", "Export Regulator Evidence Pack zip on shutdown");
  f.Bool(&o.enable_economy, "enable-economy", false, "Enable machine payment and compute gate");
  f.Bool(&o.enable_swarm, "enable-swarm", false, "Enable swarm governor");
  return f;
}

FlagSet VerifyPackFlags(VerifyPackOptions& o) {
  FlagSet f("verify-pack");
  f.String(&o.pack, "pack", "", "Path to evidence pack .zip");
  f.String(&o.pubkey, "pubkey", "", "Path to vendor_public.json");
  return f;
}

namespace {

// Shared so that both commands accept -config and -discover with the same help text.
void configFlags(FlagSet& f, ProtectOptions& o) {
  f.Multi(&o.config, "config", "Explicit MCP client config path (repeatable)");
  f.Bool(&o.discover, "discover", false, "Discover existing standard local MCP client configs");
}

}  // namespace

FlagSet ProtectEnvFlags(ProtectOptions& o) {
  FlagSet f("protect-env");
  configFlags(f, o);
  f.String(&o.qel_bin, "qel-bin", "", "Path to the qel-d binary (defaults to this executable)");
  f.String(&o.workspace, "workspace", "",
           "Workspace root passed to qel-d wrap (defaults to the current directory)");
  f.Bool(&o.dry_run, "dry-run", false, "Print what would be wrapped without writing any file");
  return f;
}

FlagSet UnprotectEnvFlags(ProtectOptions& o) {
  FlagSet f("unprotect-env");
  configFlags(f, o);
  return f;
}

}  // namespace qel::cli
