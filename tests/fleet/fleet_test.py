#!/usr/bin/env python3
"""fleet_test.py BACKEND FIXTURES SOURCE WORK OUTPUTS

The Ansible collection (ansible/) against three hosts over real SSH: each
host is a network namespace of this machine with its own sshd on its own
address, reached from a fourth namespace that runs ansible-playbook and a
web server for the news and advisories; nothing listens outside these
namespaces. Each host's backend reads its own copy of a fixture system
(FIXTURES, from make_system.sh) through tessera_sysroot. Keys are made here
and left in WORK. Every server runs under `timeout` and is stopped, with the
namespaces, when the test ends.

Checks: the fleet report's figures against the backend run directly on each
copy; the module's errors, argument passing and check mode; the rolling
upgrade with a refused preview (nothing changes anywhere), with a failing
host (the next batch does not start), and in check mode (nothing changes).
The direct runs' outputs go to OUTPUTS for the schema check.
"""

import glob
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HOSTS = ("alpha", "beta", "gamma")
SERVER_LIFETIME = "300"  # seconds, the test's own limit: the servers end even if it is killed
WEB_PORT = 8080


def ctl_address(index):
    return "10.77.%d.1" % index


def host_address(index):
    return "10.77.%d.2" % index


def run(argv, check=True, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    if check and result.returncode != 0:
        raise AssertionError("%s exited with %d\n%s%s"
                             % (" ".join(argv), result.returncode, result.stdout, result.stderr))
    return result


def wait_for_line(path, text, process):
    for _ in range(200):
        with open(path, encoding="utf-8", errors="replace") as log:
            if text in log.read():
                return
        if process.poll() is not None:
            break
        time.sleep(0.05)
    with open(path, encoding="utf-8", errors="replace") as log:
        raise AssertionError("%s did not start:\n%s" % (path, log.read()))


class Fleet:
    """The namespaces, their links, the keys, the sshds and the web server."""

    def __init__(self, work, source):
        self.work = work
        self.source = source
        tag = "tfl%d" % os.getpid()
        self.tag = tag
        self.ctl = tag + "-ctl"
        self.namespaces = [self.ctl] + ["%s-%s" % (tag, host) for host in HOSTS]
        self.created = []
        self.processes = []
        self.ssh = os.path.join(work, "ssh")
        self.backend_env = {"TESSERA_PROC": os.path.join(work, "proc"),
                            "TESSERA_KERNEL_RELEASE": "6.9.9-fleet"}
        # Control sockets need a short path.
        self.control_dir = tempfile.mkdtemp(prefix="tfl")

    def start(self):
        for namespace in self.namespaces:
            run(["ip", "netns", "add", namespace])
            self.created.append(namespace)
            run(["ip", "-n", namespace, "link", "set", "lo", "up"])
        for index, host in enumerate(HOSTS, 1):
            namespace = "%s-%s" % (self.tag, host)
            near, far = "%sc%d" % (self.tag, index), "%sh%d" % (self.tag, index)
            run(["ip", "-n", self.ctl, "link", "add", near, "type", "veth", "peer", "name", far,
                 "netns", namespace])
            run(["ip", "-n", self.ctl, "addr", "add", ctl_address(index) + "/24", "dev", near])
            run(["ip", "-n", self.ctl, "link", "set", near, "up"])
            run(["ip", "-n", namespace, "addr", "add", host_address(index) + "/24", "dev", far])
            run(["ip", "-n", namespace, "link", "set", far, "up"])
            run(["ip", "-n", namespace, "route", "add", "default", "via", ctl_address(index)])
        self._make_keys()
        os.makedirs(self.backend_env["TESSERA_PROC"])
        os.makedirs("/run/sshd", exist_ok=True)  # sshd's privilege separation directory
        for index, host in enumerate(HOSTS, 1):
            self._start_sshd(index, host)
        self._start_web()

    def _make_keys(self):
        os.makedirs(self.ssh)
        run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "fleet-test",
             "-f", os.path.join(self.ssh, "client")])
        shutil.copy(os.path.join(self.ssh, "client.pub"), os.path.join(self.ssh, "authorized_keys"))
        with open(os.path.join(self.ssh, "known_hosts"), "w", encoding="utf-8") as known:
            for index, host in enumerate(HOSTS, 1):
                key = os.path.join(self.ssh, "host_" + host)
                run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", host, "-f", key])
                with open(key + ".pub", encoding="utf-8") as public:
                    known.write("%s %s" % (host_address(index), public.read()))

    def _start_sshd(self, index, host):
        config = os.path.join(self.ssh, "sshd_%s.conf" % host)
        with open(config, "w", encoding="utf-8") as out:
            out.write("\n".join([
                "ListenAddress %s" % host_address(index),
                "HostKey %s" % os.path.join(self.ssh, "host_" + host),
                "AuthorizedKeysFile %s" % os.path.join(self.ssh, "authorized_keys"),
                "PidFile none",
                "PermitRootLogin prohibit-password",
                "PasswordAuthentication no",
                "KbdInteractiveAuthentication no",
                "UsePAM no",
                # restart-needed reads an empty process table, so that its
                # answer comes from the fixture alone.
                "SetEnv %s" % " ".join("%s=%s" % pair for pair in sorted(self.backend_env.items())),
                # The keys live in the build tree, whose modes sshd would refuse.
                "StrictModes no",
                "",
            ]))
        self._spawn("%s-%s" % (self.tag, host), "sshd_%s.log" % host,
                    ["/usr/sbin/sshd", "-D", "-e", "-f", config], "Server listening on")

    def _start_web(self):
        www = os.path.join(self.work, "www")
        os.makedirs(www)
        for name in ("news.xml", "advisories.json"):
            shutil.copy(os.path.join(self.source, "tests", "fleet", name), www)
        self._spawn(self.ctl, "web.log",
                    [sys.executable, "-u", "-m", "http.server", str(WEB_PORT),
                     "--bind", ctl_address(1), "--directory", www], "Serving HTTP")

    def _spawn(self, namespace, log_name, argv, ready):
        log_path = os.path.join(self.work, log_name)
        with open(log_path, "w", encoding="utf-8") as log:
            process = subprocess.Popen(
                ["ip", "netns", "exec", namespace, "timeout", SERVER_LIFETIME] + argv,
                stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.processes.append(process)
        wait_for_line(log_path, ready, process)

    def stop(self):
        # Every process in the namespaces is one of ours: the servers, their
        # sessions and ssh's control masters.
        for namespace in self.created:
            pids = run(["ip", "netns", "pids", namespace], check=False).stdout.split()
            for pid in pids:
                try:
                    os.kill(int(pid), signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for process in self.processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        for namespace in self.created:
            run(["ip", "netns", "del", namespace], check=False)
        shutil.rmtree(self.control_dir, ignore_errors=True)

    def url(self, name, port=WEB_PORT):
        return "http://%s:%d/%s" % (ctl_address(1), port, name)


class Test:
    def __init__(self, backend, fixtures, source, work, outputs):
        self.backend = backend
        self.fixtures = fixtures
        self.source = source
        self.work = work
        self.outputs = outputs
        self.fleet = Fleet(work, source)
        self.playbooks = None

    # --- setting up -------------------------------------------------------

    def install_collection(self):
        collections = os.path.join(self.work, "collections")
        # Everything Ansible writes stays under WORK.
        self.env = dict(
            os.environ,
            ANSIBLE_COLLECTIONS_PATH=collections,
            ANSIBLE_CONFIG=self._write_config(),
            ANSIBLE_NOCOLOR="1",
            HOME=os.path.join(self.work, "home"),
        )
        os.makedirs(self.env["HOME"])
        run(["ansible-galaxy", "collection", "build", os.path.join(self.source, "ansible"),
             "--output-path", self.work], env=self.env)
        archive, = glob.glob(os.path.join(self.work, "tessera-arch-*.tar.gz"))
        run(["ansible-galaxy", "collection", "install", "-p", collections, archive], env=self.env)
        self.playbooks = os.path.join(collections, "ansible_collections", "tessera", "arch",
                                      "playbooks")

    def _write_config(self):
        path = os.path.join(self.work, "ansible.cfg")
        ssh_args = " ".join([
            "-F /dev/null -o ControlMaster=auto -o ControlPersist=60s -o IdentitiesOnly=yes",
            "-o StrictHostKeyChecking=yes",
            "-o UserKnownHostsFile=%s" % os.path.join(self.fleet.ssh, "known_hosts"),
        ])
        with open(path, "w", encoding="utf-8") as out:
            out.write("\n".join([
                "[defaults]",
                "local_tmp = %s" % os.path.join(self.work, "ansible-local"),
                "remote_tmp = %s" % os.path.join(self.work, "ansible-remote"),
                "interpreter_python = /usr/bin/python3",
                "host_key_checking = True",
                "retry_files_enabled = False",
                "forks = 5",
                "[ssh_connection]",
                "pipelining = True",
                "control_path_dir = %s" % self.fleet.control_dir,
                "ssh_args = %s" % ssh_args,
                "",
            ]))
        return path

    def copy_hosts(self, scenario, fixtures):
        """Fresh copies of the fixture systems, one per host, in HOSTS' order."""
        roots = {}
        for host, fixture in zip(HOSTS, fixtures):
            root = os.path.join(self.work, scenario, host)
            os.makedirs(os.path.dirname(root), exist_ok=True)
            run(["cp", "-a", os.path.join(self.fixtures, fixture), root])
            roots[host] = root
        return roots

    def inventory(self, scenario, roots, host_vars=None, extra_hosts=None):
        hosts = {}
        for index, host in enumerate(HOSTS, 1):
            hosts[host] = dict(ansible_host=host_address(index), tessera_sysroot=roots[host])
            hosts[host].update((host_vars or {}).get(host, {}))
        hosts.update(extra_hosts or {})
        inventory = {"fleet": {"hosts": hosts, "vars": dict(
            ansible_user="root",
            ansible_ssh_private_key_file=os.path.join(self.fleet.ssh, "client"),
            tessera_binary=self.backend,
            tessera_news_url=self.fleet.url("news.xml"),
            tessera_advisories_url=self.fleet.url("advisories.json"),
        )}}
        path = os.path.join(self.work, scenario, "inventory.yml")
        with open(path, "w", encoding="utf-8") as out:
            json.dump(inventory, out, indent=1)
        return path

    def ansible(self, scenario, argv):
        """ansible-playbook in the control namespace; its output is kept in
        the scenario's directory too."""
        result = run(["ip", "netns", "exec", self.fleet.ctl] + argv, check=False, env=self.env,
                     cwd=self.work)
        with open(os.path.join(self.work, scenario, "ansible.log"), "w", encoding="utf-8") as log:
            log.write(result.stdout + result.stderr)
        return result

    def playbook(self, scenario, name, *extra):
        inventory = os.path.join(self.work, scenario, "inventory.yml")
        return self.ansible(scenario, ["ansible-playbook", "-i", inventory,
                                       os.path.join(self.playbooks, name)] + list(extra))

    # --- the backend, run directly -------------------------------------------

    def direct(self, root, command, *args, env=None):
        """The backend's record, run on the same copy in the control
        namespace (where the web server is); None and the error lines when
        it fails."""
        argv = [self.backend, "--sysroot", root, command] + list(args)
        result = run(["ip", "netns", "exec", self.fleet.ctl] + argv, check=False,
                     env=dict(os.environ, **self.fleet.backend_env, **(env or {})))
        if result.returncode != 0:
            return None, result.stderr
        os.makedirs(self.outputs, exist_ok=True)
        with open(os.path.join(self.outputs, "fleet-%d.jsonl" % os.getpid()), "a",
                  encoding="utf-8") as out:
            out.write(json.dumps({"command": command, "args": list(args),
                                  "stdout": result.stdout}) + "\n")
        return json.loads(result.stdout), None

    def installed(self, root):
        record, error = self.direct(root, "list-installed", "--limit", "100000")
        assert record is not None, error
        return {package["name"]: package["version"] for package in record["packages"]}

    # --- the scenarios -------------------------------------------------------

    def fleet_report(self):
        roots = self.copy_hosts("report", ("queries", "after-upgrade", "system"))
        refused_news = self.fleet.url("news.xml", port=9)
        # gamma's last run: a real scheduled run, switched off.
        self.direct(roots["gamma"], "scheduled-run", env={"TESSERA_NEWS_URL": refused_news})
        self.inventory(
            "report", roots, host_vars={"gamma": {"tessera_news_url": refused_news}},
            # In the inventory but unreachable: the report still names it.
            extra_hosts={"delta": {"ansible_host": "10.77.99.2", "tessera_sysroot": "/"}})
        report_path = os.path.join(self.work, "report", "fleet.json")
        result = self.playbook("report", "fleet-report.yml", "-e", "tessera_report=" + report_path)
        # 4: a host was unreachable (delta); the others are no failed hosts.
        assert result.returncode == 4, result.stdout + result.stderr
        assert "failed=0" in result.stdout, result.stdout
        with open(report_path, encoding="utf-8") as report_file:
            report = json.load(report_file)
        assert sorted(report) == ["alpha", "beta", "delta", "gamma"], sorted(report)
        assert "unreachable" in report["delta"]["error"], report["delta"]

        has_databases = "-a 'databases' " in run([self.backend, "completions", "fish"]).stdout
        rows = {}
        for host in HOSTS:
            root = roots[host]
            news_url = refused_news if host == "gamma" else self.fleet.url("news.xml")
            facts = report[host]
            parts, summary = facts["parts"], facts["summary"]
            assert facts["sysroot"] == root and facts["binary"] == self.backend, facts
            expected = {
                "updates": self.direct(root, "check-updates"),
                "advisories": self.direct(root, "advisories", "--timeout", "30", env={
                    "TESSERA_ADVISORIES_URL": self.fleet.url("advisories.json")}),
                "news": self.direct(root, "news", "--timeout", "30", "--limit", "100000",
                                    env={"TESSERA_NEWS_URL": news_url}),
                "last_run": self.direct(root, "last-run"),
            }
            if has_databases:
                expected["databases"] = self.direct(root, "databases")
            for name, (record, error) in expected.items():
                assert parts[name]["record"] == record, (host, name, parts[name], record)
                if error is not None:
                    # The same failure; the time curl took may differ.
                    assert parts[name]["error"].split(" after ")[0] == \
                        error.strip().split(" after ")[0], (host, name, parts[name], error)
            if not has_databases:
                assert parts["databases"] == {
                    "command": "databases", "record": None,
                    "error": "%s has no databases command" % self.backend}, parts["databases"]
            restart, _ = self.direct(root, "restart-needed")
            assert parts["restart"]["record"] == restart, (host, parts["restart"], restart)
            updates = expected["updates"][0]
            advisories = expected["advisories"][0]
            news = expected["news"][0]
            assert summary == {
                "pending_upgrades": len(updates["updates"]),
                "advisories": advisories["counts"],
                "news_intervention": None if news is None else [
                    item["title"] for item in news["items"]
                    if item["manual_intervention"] and item["since_last_upgrade"]],
                "restart_needed": restart["reboot_recommended"] or bool(restart["units"]),
                "last_run_status": expected["last_run"][0]["status"],
                "warnings": sorted(set(updates["warnings"] + advisories["warnings"] +
                                       ([] if news is None else news["warnings"]))),
            }, (host, summary)
            rows[host] = summary
        # The figures differ from host to host, so the comparison above
        # cannot pass by chance.
        assert [rows[h]["pending_upgrades"] for h in HOSTS] == [4, 0, 0], rows
        assert [rows[h]["advisories"]["high"] for h in HOSTS] == [1, 0, 0], rows
        assert [rows[h]["advisories"]["critical"] for h in HOSTS] == [0, 1, 0], rows
        assert [rows[h]["news_intervention"] for h in HOSTS] == [
            ["The upa package requires manual intervention"], [], None], rows
        assert [rows[h]["restart_needed"] for h in HOSTS] == [False, True, False], rows
        assert [rows[h]["last_run_status"] for h in HOSTS] == ["never", "never", "disabled"], rows

        with open(os.path.join(self.work, "report", "fleet.md"), encoding="utf-8") as table:
            lines = table.read().splitlines()
        for line in ("| alpha | 4 | 0/1/0/0/0 | 1 | no | never |",
                     "| beta | 0 | 1/0/0/0/0 | 0 | yes | never |",
                     "| gamma | 0 | 0/0/2/0/0 | unavailable | no | disabled |"):
            assert line in lines, (line, lines)
        assert any(line.startswith("| delta | no facts") for line in lines), lines

    def module_checks(self):
        roots = self.copy_hosts("module", ("actions", "actions", "actions"))
        inventory = self.inventory("module", roots)
        # The playbook's last task changes the backend's own settings only.
        before = snapshot(roots["alpha"], skip="etc/tessera")
        result = self.ansible("module", ["ansible-playbook", "-i", inventory, "--limit", "alpha",
                               os.path.join(self.source, "tests", "fleet", "module_checks.yml")])
        assert result.returncode == 0, result.stdout + result.stderr
        assert snapshot(roots["alpha"], skip="etc/tessera") == before, "check mode changed alpha"

    def rolling(self, scenario, roots, *extra):
        """The rolling upgrade on the copies at roots: their snapshots
        before, its exit status and its output."""
        self.inventory(scenario, roots)
        before = {host: snapshot(roots[host]) for host in HOSTS}
        result = self.playbook(scenario, "rolling-upgrade.yml", *extra)
        return before, result.returncode, result.stdout + result.stderr

    def rolling_refused(self):
        roots = self.copy_hosts("refused", ("upgradable", "upgradable", "upgradable-refused"))
        before, status, output = self.rolling("refused", roots)
        assert status != 0, output
        assert "unable to satisfy dependency 'missinglib' required by upb" in output, output
        assert "PLAY [Upgrade in batches]" not in output, output
        for host in HOSTS:
            assert snapshot(roots[host]) == before[host], host + " changed"

    def rolling_failing(self):
        roots = self.copy_hosts("failing", ("upgradable", "upgradable", "upgradable"))
        # beta's repository lost a package file: its pacman fails to download it.
        os.remove(os.path.join(roots["beta"], "srv/repo/core/upa-1.1-1-x86_64.pkg.tar.zst"))
        before, status, output = self.rolling("failing", roots)
        assert status != 0, output
        assert "failed retrieving file 'upa-1.1-1-x86_64.pkg.tar.zst'" in output, output
        upgraded = {"upa": "1.1-1", "upb": "2.0-1", "held": "1.0-1", "same": "1.0-1"}
        assert self.installed(roots["alpha"]) == upgraded, self.installed(roots["alpha"])
        assert self.installed(roots["beta"])["upa"] == "1.0-1"
        assert snapshot(roots["gamma"]) == before["gamma"], "gamma's batch started"

    def rolling_check_mode(self):
        roots = self.copy_hosts("check", ("upgradable", "upgradable", "upgradable"))
        before, status, output = self.rolling("check", roots, "--check", "--diff")
        assert status == 0, output
        # Each host's preview, twice: it would change something.
        assert output.count("changed: [") == 6, output
        assert "+upa 1.1-1" in output, output
        for host in HOSTS:
            assert snapshot(roots[host]) == before[host], host + " changed in check mode"

    def run(self):
        self.install_collection()
        self.fleet.start()
        try:
            for scenario in (self.fleet_report, self.module_checks, self.rolling_refused,
                             self.rolling_failing, self.rolling_check_mode):
                started = time.monotonic()
                scenario()
                print("%s: passed (%.1f s)" % (scenario.__name__, time.monotonic() - started))
        finally:
            self.fleet.stop()


def snapshot(root, skip=None):
    """What an upgrade changes: pacman's databases and log, and /etc (but
    the directory skip)."""
    digest = {}
    for part in ("var/lib/pacman", "var/log", "etc"):
        for directory, _, files in os.walk(os.path.join(root, part)):
            if skip and directory.startswith(os.path.join(root, skip)):
                continue
            for name in files:
                path = os.path.join(directory, name)
                if os.path.islink(path):
                    digest[path] = "-> " + os.readlink(path)
                else:
                    with open(path, "rb") as content:
                        digest[path] = hashlib.sha256(content.read()).hexdigest()
    return digest


def main():
    backend, fixtures, source, work, outputs = sys.argv[1:6]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    Test(os.path.realpath(backend), fixtures, source, work, outputs).run()
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
