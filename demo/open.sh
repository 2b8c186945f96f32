# The "open" step on a scratch desktop (scripts/demo --with-open): the program associated
# with text files appends a line to the working copy and exits; the run says the copy is
# watched, the change goes back into the container, Ctrl+C ends the run, and extracting
# the container again shows the line.
desk=$inst/desktop
mkdir -p "$desk/bin" "$desk/data/applications" "$desk/data/mime" "$desk/sys" "$desk/config"
# As a person would, it saves its change a little after the file was opened.
cat >"$desk/bin/demo-editor" <<'SH'
#!/bin/sh
(sleep 3; printf 'edited by the associated program\n' >>"$1") >/dev/null 2>&1 &
SH
chmod 755 "$desk/bin/demo-editor"
printf '[Desktop Entry]\nType=Application\nName=Demo Editor\nExec=demo-editor %%f\n' \
  >"$desk/data/applications/demo-editor.desktop"
printf '50:text/plain:*.txt\n' >"$desk/data/mime/globs2"
printf '[Default Applications]\ntext/plain=demo-editor.desktop\n' >"$desk/config/mimeapps.list"
say "    a scratch desktop in $desk: text files open with demo-editor, which appends a line"

step "Export notes.txt" "export notes.txt into a container protected by a PIN"
# An unclassified file is classified first: the dialog's preset UNCLASSIFIED is applied.
tool 'wait:Apply classification' 'enter' "${mode_answers[@]}" -- export notes.txt

step "Open notes.txt.tdf" "the copy is opened with the scratch desktop's program; Ctrl+C ends the run once the change went back"
(
  export XDG_DATA_HOME=$desk/data XDG_DATA_DIRS=$desk/sys XDG_CONFIG_HOME=$desk/config
  export DISPLAY=:77 PATH=$desk/bin:$PATH
  tool "${pin_answers[@]}" 'wait:may keep an unencrypted copy' 'enter' 'wait:is open from' 'wait:Save your changes back' 'pick:Yes' 'wait:to save your changes into it' 'pick:1 []' 'wait:not shown' "type:$demo_pin" 'wait:[****' 'enter' 'wait:Saved into the SV-TDF container' 'ctrlc' \
    -- open notes.txt.tdf
)
mkdir -p "$dir/opened"
cp notes.txt.tdf "$dir/opened/"
tool "${pin_answers[@]}" 'wait:Original file exported' -- extract "$dir/opened/notes.txt.tdf"
say "    $dir/opened/notes.txt now reads:"
sed 's/^/      /' "$dir/opened/notes.txt"
