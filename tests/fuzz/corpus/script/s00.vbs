Option Explicit
Dim id, i, a(3), b()
ReDim b(2)
id = Veltrix.Acq(0, 1, "Process.ControlAcc")
Do While Veltrix.GetAcqID(id) = 0
    Veltrix.Pause 100
Loop
For i = 0 To UBound(a) Step 1: a(i) = i * 2.5 & "x": Next
If id > 0 Then Veltrix.Save id, "c:\data\spectrum.txt" Else Veltrix.Message "Failed", 0
Veltrix.Message "Done", 0
