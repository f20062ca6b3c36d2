"""Builds a sample agent package: a tar archive of what the agent installs below /.

    make_agent_package.py OUTPUT UNINSTALLER_BUNDLE AGENT_SCRIPTS_FOLDER

The package holds the agent's data folder (one settings file), the uninstaller bundle (as built, every
file of it, with the stand-in uninstall script among its resources), the tray control script, the registration tool and
the registration application, each where the agent keeps it. The system installer's stand-in unpacks it at /.
"""
import io
import os
import sys
import tarfile

AGENT = "Library/Application Support/Morvalquinte/Orvelin"


def add_file(archive, name, data, mode):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mode = mode
    archive.addfile(info, io.BytesIO(data))


def main():
    output, bundle, scripts = sys.argv[1:4]
    with tarfile.open(output, "w") as archive:
        add_file(archive, AGENT + "/Duvalent/agent.conf", b"managed = true\n", 0o644)
        contents = AGENT + "/Vexlo Protect Offramp.app/Contents/"
        for folder, _, files in sorted(os.walk(bundle + "/Contents")):
            for name in sorted(files):
                path = os.path.join(folder, name)
                mode = 0o755 if os.access(path, os.X_OK) else 0o644
                with open(path, "rb") as f:
                    add_file(archive, contents + os.path.relpath(path, bundle + "/Contents"), f.read(), mode)
        for source, target in (("uninstall.sh", contents + "Resources/uninstall.sh"),
                               ("tray_control.sh", AGENT + "/tray_control.sh"),
                               ("register_agent.sh", AGENT + "/RegisterAgentTool/RegisterAgent"),
                               ("register_agent_ui.sh", AGENT + "/Duvalent/Register Vexlo Protect Agent.app/"
                                                        "Contents/MacOS/RegisterAgentUi")):
            with open(scripts + "/" + source, "rb") as f:
                add_file(archive, target, f.read(), 0o755)


if __name__ == "__main__":
    main()
