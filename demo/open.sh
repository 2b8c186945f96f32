# The "open" step on a scratch desktop (scripts/demo --with-open): the program associated
# with text files appends a line to the working copy and exits; the run says the copy is
# watched, the change goes back into the container, Ctrl+C ends the run, and extracting
# the container again shows the line.
desk=$inst/desktop
mkdir -p "$desk/bin" "$desk/data/applications" "$desk/data/mime" "$desk/sys" "$desk/config"
cat >"$desk/bin/demo-editor" <<'SH'
#!/bin/sh
printf 'edited by the associated program\n' >>"$1"
SH
chmod 755 "$desk/bin/demo-editor"
printf '[Desktop Entry]\nType=Application\nName=Demo Editor\nExec=demo-editor %%f\n' \
  >"$desk/data/applications/demo-editor.desktop"
printf '50:text/plain:*.txt\n' >"$desk/data/mime/globs2"
printf '[Default Applications]\ntext/plain=demo-editor.desktop\n' >"$desk/config/mimeapps.list"
say "    a scratch desktop in $desk: text files open with demo-editor, which appends a line"

step "Export notes.txt" "export notes.txt into a container protected by a PIN"
tool "wait:${DEMO_MODE_TEXT:-PIN}" "pick:${DEMO_MODE_TEXT:-PIN}" 'wait:PIN' "type:$demo_pin" \
  'wait:PIN' "type:$demo_pin" 'wait:SV-TDF container created' \
  -- export notes.txt

step "Open notes.txt.tdf" "the copy is opened with the scratch desktop's program; Ctrl+C ends the run once the change went back"
(
  export XDG_DATA_HOME=$desk/data XDG_DATA_DIRS=$desk/sys XDG_CONFIG_HOME=$desk/config
  export DISPLAY=:77 PATH=$desk/bin:$PATH
  tool 'wait:PIN' "type:$demo_pin" 'wait:is open from' 'wait:saved back' 'ctrlc' \
    -- open notes.txt.tdf
)
mkdir -p "$dir/opened"
cp notes.txt.tdf "$dir/opened/"
tool 'wait:PIN' "type:$demo_pin" 'wait:Original file exported' -- extract "$dir/opened/notes.txt.tdf"
say "    $dir/opened/notes.txt now reads:"
sed 's/^/      /' "$dir/opened/notes.txt"
