#!/usr/bin/python3
"""A stand-in for the adb server, for tests: the real adb client talks to it over loopback.

It speaks the host side of the adb protocol (host:version, host:devices[-l],
host:track-devices, host-serial:S:features, host:tport:serial:S / host:transport[-any],
shell:, shell,v2:, exec:, sync:) and answers as a device would, from a JSON state file
the test writes and may change while the server runs (track-devices follows it):

  {"devices": [{"serial": "...", "state": "device", "model": "...", "props": {...}}],
   "install": "success" | "incompatible" | "vanish" | "failure:WHAT THE DEVICE SAYS",
   "packages": [["name", "versionCode"], ...],
   "paths": {"package": ["/data/app/.../base.apk", ...]},
   "files": {"/device/path": "/host/file with its bytes"},
   "pids": {"package": "1234"}, "logcat": "/host/file of threadtime lines"}

Every service asked for is appended, one per line, to the record file; pushed and
streamed files are recorded with their size ("STREAM name size", "SEND path size").
Prints the port it listens on (on FAKE_ADB_HOST, 127.0.0.1 unless set) as its first line.
"""
import json, os, re, shlex, socket, struct, sys, threading, time

state_path, record_path = sys.argv[1], sys.argv[2]
record_lock = threading.Lock()


def record(line):
    with record_lock, open(record_path, 'a', encoding='utf-8') as f:
        f.write(line + '\n')


def state():
    with open(state_path, encoding='utf-8') as f:
        return json.load(f)


def recv_exact(c, n):
    data = b''
    while len(data) < n:
        part = c.recv(n - len(data))
        if not part:
            raise EOFError
        data += part
    return data


def okay(c, payload=None):
    if payload is None:
        c.sendall(b'OKAY')
    else:
        c.sendall(b'OKAY' + b'%04x' % len(payload) + payload)


def fail(c, message):
    m = message.encode()
    c.sendall(b'FAIL' + b'%04x' % len(m) + m)


def device_list(long):
    lines = []
    for d in state().get('devices', []):
        line = '%s\t%s' % (d['serial'], d.get('state', 'device'))
        if long:
            line = '%-22s %s' % (d['serial'], d.get('state', 'device'))
            if d.get('model') and d.get('state', 'device') == 'device':
                line += ' product:%s model:%s device:%s' % (d.get('product', 'p'), d['model'], d.get('device', 'd'))
            line += ' transport_id:%d' % d.get('transport_id', 1)
        lines.append(line + '\n')
    return ''.join(lines).encode()


def find_device(serial):
    for d in state().get('devices', []):
        if serial is None or d['serial'] == serial:
            return d
    return None


def linger_close(c):
    # Let the client read everything before the socket goes: closing with unread input
    # would reset the connection.
    try:
        c.shutdown(socket.SHUT_WR)
        c.settimeout(2)
        while c.recv(65536):
            pass
    except OSError:
        pass
    c.close()


class Shell:
    """Output of a device command, as plain bytes (shell:) or v2 packets (shell,v2)."""

    def __init__(self, c, v2):
        self.c, self.v2 = c, v2

    def out(self, data):
        if isinstance(data, str):
            data = data.encode()
        if not data:
            return
        if self.v2:
            self.c.sendall(struct.pack('<BI', 1, len(data)) + data)
        else:
            self.c.sendall(data)

    def exit(self, code):
        if self.v2:
            self.c.sendall(struct.pack('<BIB', 3, 1, code))


def run_command(sh, device, command):
    st = state()
    words = shlex.split(command)
    if 'logcat' in words:
        words = words[words.index('logcat'):]
    if not words:
        sh.exit(0)
        return
    if words[0] == 'getprop':
        props = dict(device.get('props', {}))
        if len(words) > 1:
            sh.out(props.get(words[1], '') + '\n')
        else:
            sh.out(''.join('[%s]: [%s]\n' % kv for kv in props.items()))
        sh.exit(0)
    elif words[:3] == ['pm', 'list', 'packages']:
        show = '--show-versioncode' in words
        sh.out(''.join('package:%s%s\n' % (n, ' versionCode:%s' % v if show else '')
                       for n, v in st.get('packages', [])))
        sh.exit(0)
    elif words[:2] == ['pm', 'path']:
        paths = st.get('paths', {}).get(words[-1])
        sh.out(''.join('package:%s\n' % p for p in paths or []))
        sh.exit(0 if paths else 1)
    elif words[0] == 'pidof':
        pid = st.get('pids', {}).get(words[-1])
        sh.out(pid + '\n' if pid else '')
        sh.exit(0 if pid else 1)
    elif words[:2] == ['am', 'start']:
        component = words[words.index('-n') + 1] if '-n' in words else '?'
        sh.out('Starting: Intent { act=android.intent.action.MAIN cmp=%s }\n' % component)
        sh.exit(0)
    elif words[:2] == ['pm', 'uninstall'] or words[:3] == ['cmd', 'package', 'uninstall']:
        known = any(n == words[-1] for n, _ in st.get('packages', []))
        if known and st.get('install') == 'incompatible':
            # Gone with its signature: the next install is a fresh one.
            st['install'] = 'success'
            with open(state_path, 'w', encoding='utf-8') as f:
                json.dump(st, f)
        sh.out('Success\n' if known else 'Failure [DELETE_FAILED_INTERNAL_ERROR]\n')
        sh.exit(0 if known else 1)
    elif words[:2] == ['pm', 'install']:
        install_answer(sh, st)
    elif words[0] == 'logcat':
        with open(st['logcat'], 'rb') as f:
            for line in f:
                sh.out(line)
                time.sleep(0.02)
        if st.get('logcat_hold'):
            time.sleep(60)
        sh.exit(0)
    elif words[0] == 'rm':
        sh.exit(0)
    else:
        sh.out('/system/bin/sh: %s: not found\n' % words[0])
        sh.exit(127)


def install_answer(sh, st):
    if st.get('install', '').startswith('failure:'):
        sh.out('Failure [%s]\n' % st['install'][8:])
        sh.exit(1)
    elif st.get('install') == 'incompatible':
        sh.out('Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: Package com.example.hello signatures do not '
               'match previously installed version; ignoring!]\n')
        sh.exit(1)
    else:
        sh.out('Success\n')
        sh.exit(0)


def serve_exec(c, device, command):
    st = state()
    words = shlex.split(command)
    sh = Shell(c, False)
    if words[:2] == ['cmd', 'package'] or words[:1] == ['pm']:
        verb = words[2] if words[0] == 'cmd' else words[1]
        size = int(words[words.index('-S') + 1]) if '-S' in words else 0
        if verb == 'install-create':
            sh.out('Success: created install session [1234]\n')
            return
        if verb in ('install', 'install-write'):
            name = words[-2] if verb == 'install-write' else 'base.apk'
            if st.get('install') == 'vanish':
                recv_exact(c, min(size, 1024))
                record('VANISHED %s' % name)
                c.close()
                raise EOFError
            recv_exact(c, size)
            record('STREAM %s %d' % (name, size))
            if verb == 'install-write':
                sh.out('Success: streamed %d bytes\n' % size)
                return
            install_answer(sh, st)
            return
        if verb == 'install-commit':
            install_answer(sh, st)
            return
        if verb == 'install-abandon':
            sh.out('Success\n')
            return
    run_command(sh, device, command)


def serve_sync(c):
    st = state()
    while True:
        head = recv_exact(c, 8)
        cmd, n = head[:4], struct.unpack('<I', head[4:])[0]
        arg = recv_exact(c, n) if cmd in (b'STAT', b'RECV', b'SEND', b'LIST', b'STA2', b'LST2') else b''
        if cmd == b'QUIT':
            return
        path = arg.decode('utf-8', 'replace')
        if cmd == b'STAT':
            host = st.get('files', {}).get(path)
            if host and os.path.exists(host):
                c.sendall(b'STAT' + struct.pack('<III', 0o100644, os.path.getsize(host), 1700000000))
            else:
                c.sendall(b'STAT' + struct.pack('<III', 0, 0, 0))
        elif cmd == b'RECV':
            record('RECV %s' % path)
            host = st.get('files', {}).get(path)
            if not host:
                msg = b'remote object does not exist'
                c.sendall(b'FAIL' + struct.pack('<I', len(msg)) + msg)
                continue
            with open(host, 'rb') as f:
                while True:
                    chunk = f.read(64 * 1024)
                    if not chunk:
                        break
                    c.sendall(b'DATA' + struct.pack('<I', len(chunk)) + chunk)
            c.sendall(b'DONE' + struct.pack('<I', 0))
        elif cmd == b'SEND':
            target = path.rsplit(',', 1)[0]
            total = 0
            while True:
                h = recv_exact(c, 8)
                kind, m = h[:4], struct.unpack('<I', h[4:])[0]
                if kind == b'DATA':
                    if st.get('install') == 'vanish' and total > 0:
                        record('VANISHED %s' % target)
                        c.close()
                        raise EOFError
                    recv_exact(c, m)
                    total += m
                elif kind == b'DONE':
                    break
                else:
                    raise EOFError
            record('SEND %s %d' % (target, total))
            c.sendall(b'OKAY' + struct.pack('<I', 0))
        else:
            msg = b'unsupported'
            c.sendall(b'FAIL' + struct.pack('<I', len(msg)) + msg)


def track(c):
    okay(c)
    last = None
    while True:
        now = device_list(False)
        if now != last:
            c.sendall(b'%04x' % len(now) + now)
            last = now
        time.sleep(0.05)


def handle(c):
    device = None
    try:
        while True:
            n = recv_exact(c, 4)
            req = recv_exact(c, int(n, 16)).decode('utf-8', 'replace')
            record(req)
            if state().get('silent'):
                # A server that takes the request and never answers.
                threading.Event().wait()
            if req == 'host:version':
                okay(c, b'%04x' % 41)
                return
            if req in ('host:devices', 'host:devices-l'):
                okay(c, device_list(req.endswith('-l')))
                return
            if req == 'host:track-devices':
                track(c)
                return
            if req == 'host:kill':
                okay(c)
                return
            m = re.match(r'host(?:-serial:(.*?))?:features$', req)
            if m:
                d = find_device(m.group(1))
                if d is None:
                    fail(c, "device '%s' not found" % m.group(1))
                    return
                okay(c, d.get('features', 'shell_v2,cmd').encode())
                return
            m = re.match(r'host:t?port:(serial:(.*)|any|usb|local)$', req) or \
                re.match(r'host:transport(?:-any|:(.*))$', req)
            if m:
                serial = m.group(2) if req.startswith('host:tport') else m.group(1)
                device = find_device(serial)
                if device is None:
                    fail(c, "device '%s' not found" % serial if serial else 'no devices/emulators found')
                    return
                if device.get('state', 'device') != 'device':
                    fail(c, 'device %s' % device['state'])
                    return
                okay(c)
                if req.startswith('host:tport'):
                    c.sendall(struct.pack('<Q', device.get('transport_id', 1)))
                continue
            if device is None:
                fail(c, 'unknown service %s' % req)
                return
            if req.startswith('shell'):
                head, _, command = req.partition(':')
                okay(c)
                sh = Shell(c, 'v2' in head.split(','))
                run_command(sh, device, command)
                return
            if req.startswith('exec:'):
                okay(c)
                serve_exec(c, device, req[5:])
                return
            if req == 'sync:':
                okay(c)
                serve_sync(c)
                return
            fail(c, 'unknown service %s' % req)
            return
    except (EOFError, OSError, ValueError):
        pass
    finally:
        linger_close(c)


def main():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((os.environ.get('FAKE_ADB_HOST', '127.0.0.1'), int(os.environ.get('FAKE_ADB_PORT', '0'))))
    s.listen(16)
    print(s.getsockname()[1], flush=True)
    while True:
        c, _ = s.accept()
        threading.Thread(target=handle, args=(c,), daemon=True).start()


main()
