#!/usr/bin/env python3
"""A local network-disk service for tests.

    diskservice.py --port N --data DIR [--control-port M] [--ready-file FILE]

Listens on 127.0.0.1 only. Port 0 lets the system choose; the chosen ports are printed
("diskservice port=N control=M") and, with --ready-file, written there as JSON.
"""

import argparse
import json
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import control  # noqa: E402
import faults  # noqa: E402
import server  # noqa: E402
import store  # noqa: E402

HOST = "127.0.0.1"


def write_ready(path, doc):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        json.dump(doc, f)
    os.replace(tmp, path)


def main(argv=None):
    parser = argparse.ArgumentParser(description="network-disk service for tests")
    parser.add_argument("--port", type=int, required=True, help="service port, 0 for any")
    parser.add_argument("--data", required=True, help="folder that keeps the users' disks")
    parser.add_argument("--control-port", type=int, default=0, help="control API port")
    parser.add_argument("--ready-file", help="where to write the chosen ports as JSON")
    args = parser.parse_args(argv)

    service = server.Service(store.Store(args.data), faults.Faults(), HOST)
    handler = type("BoundHandler", (server.Handler,), {"service": service})
    main_server = server.Server((HOST, args.port), handler)
    service.port = main_server.server_address[1]
    control_handler = type("BoundControl", (control.ControlHandler,), {"service": service})
    control_server = control.ControlServer((HOST, args.control_port), control_handler)

    threading.Thread(target=control_server.serve_forever, daemon=True).start()
    ports = {"port": service.port, "control_port": control_server.server_address[1],
             "pid": os.getpid()}
    if args.ready_file:
        write_ready(args.ready_file, ports)
    print("diskservice port=%d control=%d" % (ports["port"], ports["control_port"]), flush=True)

    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=main_server.shutdown).start())
    try:
        main_server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        main_server.server_close()
        control_server.shutdown()
        control_server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
